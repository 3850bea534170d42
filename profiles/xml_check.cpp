/*
 * Runs a text once through expat and reports the first error with its position and a readable
 * reason. The element handlers keep a stack of open elements while expat parses; when parsing
 * fails, describe reads that stack to say what was expected. The stack has to outlive the
 * XML_Parse call, since expat holds a plain pointer to it.
 */
#include "profiles/xml_check.h"

#include <expat.h>

#include <climits>
#include <memory>
#include <vector>

namespace profiles {

namespace {

// The elements open at the parser's position, innermost last.
struct OpenElements {
  std::vector<std::string> names;
};

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char**) {
  static_cast<OpenElements*>(data)->names.emplace_back(name);
}

void XMLCALL on_end(void* data, const XML_Char*) {
  auto& names = static_cast<OpenElements*>(data)->names;
  if (!names.empty()) names.pop_back();
}

// The name of the end tag whose name starts at offset (where expat places a
// mismatched end tag).
std::string end_tag_name(std::string_view text, XML_Index offset) {
  // The offset comes from expat, which gives -1 when it has no position; substr would throw for
  // one past the end.
  if (offset < 0 || static_cast<std::size_t>(offset) > text.size()) return {};
  const std::string_view rest = text.substr(static_cast<std::size_t>(offset));
  // The name ends at '>' or white space, so "b >" gives "b"; if neither follows, the rest of the
  // text is taken.
  return std::string(rest.substr(0, rest.find_first_of("> \t\r\n")));
}

// Expat's words, made concrete where the open elements tell more.
std::string describe(XML_Error code, const OpenElements& open, std::string_view text,
                     XML_Index offset) {
  const std::string innermost = open.names.empty() ? std::string() : open.names.back();
  // For <a><b></a> the stack still holds a and b when expat stops, giving "</a> where </b> was
  // expected".
  if (code == XML_ERROR_TAG_MISMATCH && !innermost.empty())
    return "</" + end_tag_name(text, offset) + "> where </" + innermost + "> was expected";
  // Expat uses the same code for a text without elements and for one that ends too early; the
  // stack tells them apart. <a><b></b> leaves a open, so the text ends inside <a>.
  if (code == XML_ERROR_NO_ELEMENTS && !innermost.empty())
    return "the file ends inside <" + innermost + ">";
  if (code == XML_ERROR_NO_ELEMENTS) return "no element: the file holds no XML document";
  return XML_ErrorString(code);
}

}  // namespace

std::optional<XmlProblem> find_xml_problem(std::string_view text) {
  const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(
      XML_ParserCreate(nullptr), XML_ParserFree);
  if (!parser) return XmlProblem{1, 1, "out of memory"};
  // XML_Parse takes its length as an int, so a larger size would not survive the cast below.
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return XmlProblem{1, 1, "file too large"};
  OpenElements open;
  XML_SetUserData(parser.get(), &open);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  // XML_TRUE marks this as the last piece of input; without it, elements left open would not be an
  // error.
  if (XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) ==
      XML_STATUS_OK)
    return std::nullopt;
  // Expat counts lines from 1 but columns from 0, hence the added 1 for the column alone.
  return XmlProblem{
      static_cast<int>(XML_GetCurrentLineNumber(parser.get())),
      static_cast<int>(XML_GetCurrentColumnNumber(parser.get())) + 1,
      describe(XML_GetErrorCode(parser.get()), open, text, XML_GetCurrentByteIndex(parser.get()))};
}

}  // namespace profiles
