// A strict XML check before the text reaches OpenCV's own XML reader.
//
// OpenCV 4.6's reader trusts its input: a few malformed bytes ("<?xml i=" alone) make it read
// through a null pointer. A cascade file is XML, so it is first parsed by expat, a strict and
// well-kept parser, and only well-formed XML goes on to OpenCV.
#pragma once

#include <string>

namespace haar {

// True when `text` is one well-formed XML document; otherwise `error` says what is wrong and
// where (line and column).
bool is_well_formed_xml(const std::string& text, std::string& error);

} // namespace haar
