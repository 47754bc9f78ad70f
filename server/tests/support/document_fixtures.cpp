/*
 * Builds small PDF and DOCX files in memory and encodes bytes as base64, so tests need no fixture
 * files on disk. The PDF is assembled as text with byte offsets recorded along the way, while the
 * DOCX is a ZIP written by libzip into a growing buffer and read back. Text is escaped for its
 * format first, except in make_docx_body, which takes raw markup and also does the packing for
 * make_docx.
 */
#include "support/document_fixtures.h"

#include <zip.h>

#include <cstdio>
#include <stdexcept>

namespace velmora::testing {

namespace {

// Parentheses delimit a PDF string and a backslash starts an escape, so each gets a backslash in
// front: a(b becomes a\(b.
std::string pdf_escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string xml_escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out.push_back(c);
  }
  return out;
}

}  // namespace

std::string make_pdf(const std::vector<std::string>& lines) {
  // PDF coordinates start at the bottom left, so on the 792-high page the first line sits at 720,
  // and each T* moves down by the leading of 16, to 704, 688 and so on. Nothing wraps or starts a
  // second page.
  std::string stream = "BT /F1 12 Tf 72 720 Td 16 TL\n";
  for (const std::string& line : lines) stream += "(" + pdf_escaped(line) + ") Tj T*\n";
  stream += "ET";
  // An object's number is its index plus one, and references such as "4 0 R" rely on this order.
  // Length counts the stream's own bytes, without the line breaks that the wrapper puts around it.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so it points at the object's number. The header is 9
    // bytes long, so the first offset is 9.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char entry[32];
    // Cross-reference entries must be exactly 20 bytes, which the ten-digit offset, the fixed
    // generation and the space before the newline add up to.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

std::string make_docx(const std::vector<std::string>& paragraphs) {
  std::string body;
  for (const std::string& p : paragraphs)
    body += "<w:p><w:r><w:t xml:space=\"preserve\">" + xml_escaped(p) + "</w:t></w:r></w:p>";
  return make_docx_body(body);
}

std::string make_docx_body(const std::string& body) {
  std::string document =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
      body + "</w:body></w:document>";
  std::string types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
      "wordprocessingml.document.main+xml\"/></Types>";
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip_open_from_source failed");
  // The archive takes over the source and releases it on zip_close; this extra reference keeps the
  // buffer alive for reading back.
  zip_source_keep(out);
  auto add = [&](const char* name, const std::string& content) {
    // The 0 tells libzip neither to copy nor to free the data. It is read during zip_close, so
    // both strings must outlive that call.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    if (!source || zip_file_add(archive, name, source, ZIP_FL_OVERWRITE) < 0)
      throw std::runtime_error("zip_file_add failed");
  };
  add("[Content_Types].xml", types);
  add("word/document.xml", document);
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
  zip_stat_t stat;
  zip_source_open(out);
  zip_source_stat(out, &stat);
  std::string bytes(stat.size, '\0');
  zip_source_read(out, bytes.data(), stat.size);
  zip_source_close(out);
  zip_source_free(out);
  return bytes;
}

std::string base64(const std::string& bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The unsigned casts stop bytes from 0x80 up from sign-extending over their neighbours. "Man"
    // is 0x4D616E, which splits into 19, 22, 5 and 46, giving "TWFu".
    uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left over and padding fills the group to four characters: "M" gives
  // "TQ==" and "Ma" gives "TWE=". Empty input gives an empty string.
  if (i < bytes.size()) {
    uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace velmora::testing
