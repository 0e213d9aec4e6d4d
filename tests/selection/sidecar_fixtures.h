// Sidecars as the photo editors leave them, for the XMP tests: a darktable sidecar with an edit
// history and tags, and a Lightroom Classic one with develop settings, a label and keywords.
// Written for these tests in the editors' layout; the values are arbitrary.
#pragma once

#include "tests/support/qt/files.h"

#include <QByteArray>
#include <QString>
#include <exiv2/exiv2.hpp>
#include <map>
#include <string>

inline const QByteArray darktable_sidecar = R"(<?xml version="1.0" encoding="UTF-8"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="XMP Core 4.4.0-Exiv2">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
    xmlns:xmp="http://ns.adobe.com/xap/1.0/"
    xmlns:xmpMM="http://ns.adobe.com/xap/1.0/mm/"
    xmlns:darktable="http://darktable.sf.net/"
    xmlns:dc="http://purl.org/dc/elements/1.1/"
   xmp:Rating="1"
   xmpMM:DerivedFrom="portrait.jpg"
   darktable:xmp_version="5"
   darktable:history_end="2">
   <darktable:history>
    <rdf:Seq>
     <rdf:li darktable:num="0" darktable:operation="exposure" darktable:enabled="1" darktable:params="00000000cdcc4c3e"/>
     <rdf:li darktable:num="1" darktable:operation="sharpen" darktable:enabled="1" darktable:params="0000003f"/>
    </rdf:Seq>
   </darktable:history>
   <dc:subject><rdf:Bag><rdf:li>portrait</rdf:li><rdf:li>family</rdf:li></rdf:Bag></dc:subject>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
)";

inline const QByteArray lightroom_sidecar = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="Adobe XMP Core 7.0-c000">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
    xmlns:xmp="http://ns.adobe.com/xap/1.0/"
    xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/"
    xmlns:lr="http://ns.adobe.com/lightroom/1.0/"
    xmlns:dc="http://purl.org/dc/elements/1.1/"
   xmp:Rating="2"
   xmp:Label="Red"
   crs:Version="15.0"
   crs:Exposure2012="+0.50"
   crs:Contrast2012="+12">
   <dc:subject><rdf:Bag><rdf:li>wedding</rdf:li></rdf:Bag></dc:subject>
   <lr:hierarchicalSubject><rdf:Bag><rdf:li>events|wedding</rdf:li></rdf:Bag></lr:hierarchicalSubject>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
)";

// The same layout with a rating the photographer gave.
inline QByteArray sidecar_rated(const char* rating, const char* label)
{
    return QByteArray(R"(<?xml version="1.0" encoding="UTF-8"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating=")") +
           rating + R"(" xmp:Label=")" + label + R"("/>
 </rdf:RDF>
</x:xmpmeta>
)";
}

// Cut off in the middle of an element: no XMP parser can read it.
inline const QByteArray truncated_sidecar = R"(<?xml version="1.0" encoding="UTF-8"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rat)";

// Every property Exiv2 finds in a packet, by key ("(unreadable)" when it cannot be read). The
// namespaces the packet declared are forgotten again, so one test's packet cannot change how the
// next is read.
using Properties = std::map<std::string, std::string>;

inline Properties properties_of(const QByteArray& packet)
{
    Exiv2::XmpData data;
    Properties properties;
    if (Exiv2::XmpParser::decode(data, packet.toStdString()) != 0) {
        properties["(unreadable)"] = "";
        return properties;
    }
    for (const Exiv2::Xmpdatum& datum : data) {
        properties[datum.key()] = datum.toString();
    }
    Exiv2::XmpProperties::unregisterNs();
    return properties;
}

inline std::string value_or_absent(const Properties& properties, const std::string& key)
{
    const auto it = properties.find(key);
    return it == properties.end() ? "(absent)" : it->second;
}

// Whole fixture files; where a failure matters, the test checks the result.
inline QByteArray read_bytes(const QString& path)
{
    return test_support::read_file(path);
}

inline bool write_bytes(const QString& path, const QByteArray& bytes)
{
    return test_support::write_file(path, bytes);
}
