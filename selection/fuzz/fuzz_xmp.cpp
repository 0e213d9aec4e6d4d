// libFuzzer target for the sidecar merge: the bytes of an existing sidecar through Exiv2's
// parser, the rating and label rules and the encoder, as merge_sidecar takes them after reading
// the file. After each input a standard sidecar is merged again and must come out exactly as it
// did before any input: no packet may leave namespace state behind for the next one.
#include "selection/xmp_sidecar.h"

#include <QByteArray>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const QByteArray standard_sidecar = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF
 xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about=""
 xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmlns:dc="http://purl.org/dc/elements/1.1/"
 xmlns:darktable="http://darktable.sf.net/" xmp:Rating="1" xmp:Label="Green"><dc:subject><rdf:Bag>
 <rdf:li>portrait</rdf:li></rdf:Bag></dc:subject><darktable:colorlabels><rdf:Seq><rdf:li>2</rdf:li>
 </rdf:Seq></darktable:colorlabels></rdf:Description></rdf:RDF></x:xmpmeta>)";

QByteArray standard_output;

QByteArray merge_standard()
{
    QByteArray merged;
    const SidecarResult result = merge_packet(standard_sidecar, true, {2, false}, merged);
    return result.outcome == SidecarResult::Outcome::written ? merged : QByteArray("(not written)");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    standard_output = merge_standard();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > size_t(sidecar_size_limit)) {
        return 0;
    }
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    // The mark from the last byte, so that every rule (picks, former picks, each rating) is reached.
    const uint8_t last = size > 0 ? data[size - 1] : 0;
    const SidecarMark mark{1 + last % 4, (last & 0x10) != 0};
    QByteArray merged;
    const SidecarResult result = merge_packet(bytes, size > 0, mark, merged);
    if (result.outcome == SidecarResult::Outcome::written) {
        // What was written is a sidecar again, which says the mark already.
        QByteArray again;
        const SidecarResult second = merge_packet(merged, true, mark, again);
        if (second.outcome == SidecarResult::Outcome::unreadable) {
            std::fprintf(stderr, "fuzz_xmp: the merged packet cannot be read back: %s\n",
                         second.error.toLocal8Bit().constData());
            std::abort();
        }
    }
    if (merge_standard() != standard_output) {
        std::fprintf(stderr, "fuzz_xmp: an input changed how a later sidecar is written\n");
        std::abort();
    }
    return 0;
}
