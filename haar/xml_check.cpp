// Well-formedness through expat.
#include "haar/xml_check.h"

#include <expat.h>

#include <climits>
#include <memory>

namespace haar {

bool is_well_formed_xml(const std::string& text, std::string& error)
{
    if (text.size() > std::size_t(INT_MAX)) {
        error = "is too large to be read as XML";
        return false;
    }
    const std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate(nullptr), XML_ParserFree);
    if (!parser) {
        error = "cannot be checked as XML (out of memory)";
        return false;
    }
    // No handlers: only whether the document parses. Expat reads no external entities unless
    // asked to, and bounds the expansion of internal ones.
    if (XML_Parse(parser.get(), text.data(), int(text.size()), XML_TRUE) == XML_STATUS_ERROR) {
        error = std::string("is not well-formed XML (") + XML_ErrorString(XML_GetErrorCode(parser.get())) +
                " at line " + std::to_string(XML_GetCurrentLineNumber(parser.get())) + ", column " +
                std::to_string(XML_GetCurrentColumnNumber(parser.get()) + 1) + ")";
        return false;
    }
    return true;
}

} // namespace haar
