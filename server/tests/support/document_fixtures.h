// Small documents made by the tests themselves: a one-page PDF with a text layer and a DOCX
// (a ZIP holding word/document.xml), each holding the paragraphs given.
#pragma once

#include <string>
#include <vector>

namespace velmora::testing {

std::string make_pdf(const std::vector<std::string>& lines);
std::string make_docx(const std::vector<std::string>& paragraphs);
// A DOCX whose document body is `body` as written (not escaped), for hostile bodies.
std::string make_docx_body(const std::string& body);
std::string base64(const std::string& bytes);

}  // namespace velmora::testing
