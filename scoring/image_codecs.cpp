#include "scoring/image_codecs.h"

#include <dlfcn.h>
#include <future>
#include <mutex>
#include <opencv2/imgcodecs.hpp>

namespace scoring {

namespace {

// The entries' types come from the library's own header (unevaluated, so nothing is linked);
// their names are the C++ names of those declarations, fixed by the library's soname.
using Decode = decltype(static_cast<cv::Mat (*)(cv::InputArray, int, cv::Mat*)>(&cv::imdecode));
using Encode =
    decltype(static_cast<bool (*)(const cv::String&, cv::InputArray, std::vector<uchar>&, const std::vector<int>&)>(
        &cv::imencode));
constexpr const char* decode_name = "_ZN2cv8imdecodeERKNS_11_InputArrayEiPNS_3MatE";
constexpr const char* encode_name =
    "_ZN2cv8imencodeERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_11_InputArrayERSt6vectorIhSaIhEERKSB_"
    "IiSaIiEE";

struct Codecs
{
    Decode decode = nullptr;
    Encode encode = nullptr;
    QString problem;
};

QString loader_error(const char* what)
{
    const char* text = dlerror();
    return QString::fromLocal8Bit(what) + QStringLiteral(": ") +
           (text != nullptr ? QString::fromLocal8Bit(text) : QStringLiteral("unknown error"));
}

Codecs open_codecs()
{
    Codecs codecs;
    // Never closed: the library's pictures and exceptions may outlive any one caller, and the
    // process ends with it open, as it did when it was linked.
    void* library = dlopen(TARNOVEL_IMAGE_CODECS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        codecs.problem = loader_error("cannot open the image codecs " TARNOVEL_IMAGE_CODECS_LIBRARY);
        return codecs;
    }
    codecs.decode = reinterpret_cast<Decode>(dlsym(library, decode_name));
    codecs.encode = reinterpret_cast<Encode>(dlsym(library, encode_name));
    if (codecs.decode == nullptr || codecs.encode == nullptr) {
        codecs.problem = loader_error("the image codecs " TARNOVEL_IMAGE_CODECS_LIBRARY " lack an entry");
        codecs.decode = nullptr;
        codecs.encode = nullptr;
    }
    return codecs;
}

const Codecs& codecs()
{
    // A function-local static is opened once, however many threads arrive at once.
    static const Codecs opened = open_codecs();
    return opened;
}

} // namespace

std::shared_future<void> open_image_codecs_ahead()
{
    static std::once_flag once;
    static std::shared_future<void> opening;
    std::call_once(once, [] { opening = std::async(std::launch::async, [] { codecs(); }).share(); });
    return opening;
}

QString image_codecs_problem()
{
    return codecs().problem;
}

void image_decode(const cv::Mat& buffer, int flags, cv::Mat* dst)
{
    const Codecs& opened = codecs();
    if (opened.decode == nullptr) {
        dst->release();
        return;
    }
    opened.decode(buffer, flags, dst);
}

bool image_encode(const std::string& extension, const cv::Mat& picture, std::vector<uchar>& bytes,
                  const std::vector<int>& parameters)
{
    const Codecs& opened = codecs();
    return opened.encode != nullptr && opened.encode(extension, picture, bytes, parameters);
}

} // namespace scoring
