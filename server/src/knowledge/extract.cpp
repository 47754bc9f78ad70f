#include "knowledge/extract.h"

#include <poppler-document.h>
#include <poppler-page.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include <nlohmann/json.hpp>

#include "util/json_parse.h"

namespace velmora::knowledge {

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string extension_of(const std::string& name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "";
  return lower(name.substr(dot + 1));
}

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 4;
    if (extra == 4 || (extra > 0 && i + extra >= text.size())) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

std::string without_bom(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return std::string(bytes);
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x110000) {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// "&amp;" → "&", "&#233;" → "é"; an unknown entity stays as written.
std::size_t decode_entity(std::string_view text, std::size_t at, std::string& out) {
  std::size_t end = text.find(';', at);
  if (end == std::string_view::npos || end - at > 10) {
    out.push_back('&');
    return at + 1;
  }
  std::string_view name = text.substr(at + 1, end - at - 1);
  static const std::pair<const char*, const char*> kNamed[] = {{"amp", "&"},
                                                               {"lt", "<"},
                                                               {"gt", ">"},
                                                               {"quot", "\""},
                                                               {"apos", "'"},
                                                               {"nbsp", " "},
                                                               {"mdash", "\xE2\x80\x94"},
                                                               {"ndash", "\xE2\x80\x93"},
                                                               {"hellip", "\xE2\x80\xA6"},
                                                               {"rsquo", "\xE2\x80\x99"},
                                                               {"lsquo", "\xE2\x80\x98"},
                                                               {"rdquo", "\xE2\x80\x9D"},
                                                               {"ldquo", "\xE2\x80\x9C"},
                                                               {"euro", "\xE2\x82\xAC"},
                                                               {"copy", "\xC2\xA9"}};
  for (const auto& [entity, text_of] : kNamed) {
    if (name == entity) {
      out += text_of;
      return end + 1;
    }
  }
  if (name.size() > 1 && name[0] == '#') {
    try {
      uint32_t cp = name[1] == 'x' || name[1] == 'X'
                        ? static_cast<uint32_t>(std::stoul(std::string(name.substr(2)), nullptr, 16))
                        : static_cast<uint32_t>(std::stoul(std::string(name.substr(1))));
      append_utf8(out, cp);
      return end + 1;
    } catch (const std::exception&) {
    }
  }
  out.push_back('&');
  return at + 1;
}

std::string tidy(const std::string& text) {
  // Runs of blanks become one; more than one empty line becomes one.
  std::string out;
  int newlines = 0;
  bool blank = false;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      if (++newlines <= 2) out.push_back('\n');
      blank = false;
      continue;
    }
    if (c == ' ' || c == '\t') {
      blank = !out.empty() && out.back() != '\n';
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    newlines = 0;
    out.push_back(c);
  }
  std::size_t begin = out.find_first_not_of("\n ");
  if (begin == std::string::npos) return "";
  std::size_t end = out.find_last_not_of("\n ");
  return out.substr(begin, end - begin + 1);
}

void json_strings(const nlohmann::json& value, std::string& out) {
  if (value.is_string()) {
    out += value.get<std::string>() + "\n";
  } else if (value.is_number() || value.is_boolean()) {
    out += value.dump() + "\n";
  } else if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      out += key + ": ";
      if (item.is_structured()) out += "\n";
      json_strings(item, out);
    }
  } else if (value.is_array()) {
    for (const auto& item : value) json_strings(item, out);
  }
}

void quiet(const std::string&, void*) {}

Result<std::string> pdf_text(std::string_view bytes) {
  // A damaged file is reported as the indexing error; poppler's own complaints would only fill the log.
  static const bool silenced = (poppler::set_debug_error_function(quiet, nullptr), true);
  (void)silenced;
  std::vector<char> data(bytes.begin(), bytes.end());
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(data.data(), static_cast<int>(data.size())));
  if (!doc) return Error{"The PDF could not be read; the file may be damaged."};
  if (doc->is_locked()) return Error{"The PDF is protected by a password, so its text cannot be read."};
  std::string text;
  for (int i = 0; i < doc->pages(); ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    poppler::byte_array utf8 = page->text().to_utf8();
    text.append(utf8.begin(), utf8.end());
    text += "\n\n";
  }
  return text;
}

Result<std::string> docx_text(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) return Error{"The DOCX file could not be opened."};
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) {
    zip_source_free(source);
    zip_error_fini(&error);
    return Error{"The DOCX file is not a valid Word document (it is not a ZIP archive)."};
  }
  std::unique_ptr<zip_t, int (*)(zip_t*)> owner(archive, zip_close);
  zip_stat_t stat;
  if (zip_stat(archive, "word/document.xml", 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
    return Error{"The DOCX file has no document body (word/document.xml is missing)."};
  }
  constexpr zip_uint64_t kMaxXml = 200u * 1024 * 1024;
  if (stat.size > kMaxXml) return Error{"The DOCX document body is too large to index."};
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen(archive, "word/document.xml", 0), zip_fclose);
  if (!file) return Error{"The DOCX document body could not be read."};
  std::string xml(stat.size, '\0');
  zip_int64_t read = zip_fread(file.get(), xml.data(), stat.size);
  if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size)
    return Error{"The DOCX document body could not be read."};
  // Text runs are <w:t>; paragraphs <w:p>, breaks <w:br/>, tabs <w:tab/>.
  std::string text;
  std::size_t i = 0;
  bool in_text = false;
  while (i < xml.size()) {
    if (xml[i] == '<') {
      std::size_t end = xml.find('>', i);
      if (end == std::string::npos) break;
      std::string_view tag(xml.data() + i + 1, end - i - 1);
      auto is = [&](std::string_view name) {
        return tag.substr(0, name.size()) == name &&
               (tag.size() == name.size() || tag[name.size()] == ' ' || tag[name.size()] == '/');
      };
      if (is("w:t"))
        in_text = tag.back() != '/';
      else if (is("/w:t"))
        in_text = false;
      else if (is("/w:p"))
        text += "\n";
      else if (is("w:br") || is("w:cr"))
        text += "\n";
      else if (is("w:tab"))
        text += "\t";
      i = end + 1;
      continue;
    }
    if (xml[i] == '&') {
      std::string decoded;
      std::size_t next = decode_entity(xml, i, decoded);
      if (in_text) text += decoded;
      i = next;
      continue;
    }
    if (in_text) text.push_back(xml[i]);
    ++i;
  }
  return text;
}

}  // namespace

std::string document_kind(const std::string& file_name, const std::string& mime_type) {
  std::string ext = extension_of(file_name);
  if (ext == "txt" || ext == "text" || ext == "log") return "text";
  if (ext == "md" || ext == "markdown") return "markdown";
  if (ext == "csv" || ext == "tsv") return "csv";
  if (ext == "json") return "json";
  if (ext == "html" || ext == "htm") return "html";
  if (ext == "pdf") return "pdf";
  if (ext == "docx") return "docx";
  std::string mime = lower(mime_type);
  if (mime == "application/pdf") return "pdf";
  if (mime == "application/vnd.openxmlformats-officedocument.wordprocessingml.document") return "docx";
  if (mime == "text/html") return "html";
  if (mime == "text/markdown") return "markdown";
  if (mime == "text/csv") return "csv";
  if (mime == "application/json") return "json";
  if (mime.rfind("text/", 0) == 0) return "text";
  return "";
}

std::string markup_text(std::string_view markup, bool html) {
  std::string out;
  std::size_t i = 0;
  static const char* kBlocks[] = {"p",   "/p",      "br",       "br/",     "div",        "/div",       "li",
                                  "/li", "tr",      "/tr",      "h1",      "h2",         "h3",         "h4",
                                  "h5",  "h6",      "/h1",      "/h2",     "/h3",        "/h4",        "/h5",
                                  "/h6", "section", "/section", "article", "/article",   "table",      "/table",
                                  "ul",  "/ul",     "ol",       "/ol",     "blockquote", "/blockquote"};
  while (i < markup.size()) {
    char c = markup[i];
    if (c == '<') {
      if (markup.substr(i, 4) == "<!--") {
        std::size_t end = markup.find("-->", i + 4);
        i = end == std::string_view::npos ? markup.size() : end + 3;
        continue;
      }
      std::size_t end = markup.find('>', i);
      if (end == std::string_view::npos) break;
      std::string tag = lower(std::string(markup.substr(i + 1, end - i - 1)));
      std::string name = tag.substr(0, tag.find_first_of(" \t\n/", tag[0] == '/' ? 1 : 0));
      if (html && (name == "script" || name == "style")) {
        std::size_t close = lower(std::string(markup.substr(end))).find("</" + name);
        i = close == std::string::npos ? markup.size() : end + close;
        std::size_t after = markup.find('>', i);
        i = after == std::string_view::npos ? markup.size() : after + 1;
        continue;
      }
      for (const char* block : kBlocks) {
        if (name == block || (name == "br" && tag.find('/') != std::string::npos)) {
          out += "\n";
          break;
        }
      }
      if (name == "td" || name == "th") out += " ";
      i = end + 1;
      continue;
    }
    if (c == '&') {
      i = decode_entity(markup, i, out);
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

Result<std::string> extract_text(const std::string& file_name, const std::string& mime_type, std::string_view bytes) {
  std::string kind = document_kind(file_name, mime_type);
  if (kind.empty()) {
    std::string ext = extension_of(file_name);
    return Error{"Files of type " + (ext.empty() ? mime_type : "." + ext) +
                 " can't be indexed. Upload text, Markdown, CSV, JSON, HTML, PDF or DOCX files."};
  }
  if (bytes.empty()) return Error{"The file is empty."};
  Result<std::string> text = std::string();
  if (kind == "pdf") {
    text = pdf_text(bytes);
  } else if (kind == "docx") {
    text = docx_text(bytes);
  } else {
    std::string plain = without_bom(bytes);
    if (!valid_utf8(plain)) return Error{"The file is not UTF-8 text, so it cannot be read as " + kind + "."};
    if (kind == "html") {
      text = markup_text(plain, true);
    } else if (kind == "json") {
      util::ParsedJson parsed = util::parse_json(plain);
      if (parsed.problem == util::JsonProblem::kTooDeep)
        return Error{"The JSON file nests deeper than " + std::to_string(util::kMaxJsonDepth) +
                     " levels, so it cannot be read."};
      if (!parsed.ok()) return Error{"The JSON file is not valid JSON."};
      const nlohmann::json& value = parsed.value;
      std::string out;
      json_strings(value, out);
      text = out;
    } else if (kind == "csv") {
      std::string out = plain;
      std::replace(out.begin(), out.end(), ',', ' ');
      std::replace(out.begin(), out.end(), '\t', ' ');
      text = out;
    } else {
      text = plain;
    }
  }
  if (!text) return text;
  std::string cleaned = tidy(*text);
  if (cleaned.empty()) {
    return Error{kind == "pdf" ? "The PDF has no text layer (it may be a scanned image), so there is nothing to search."
                               : "The file holds no text to index."};
  }
  return cleaned;
}

int64_t count_words(std::string_view text) {
  int64_t words = 0;
  bool in_word = false;
  for (char c : text) {
    bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

std::vector<std::string> passages(std::string_view text, std::size_t words) {
  std::vector<std::string> out;
  std::string current;
  std::size_t current_words = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    auto line_words = static_cast<std::size_t>(count_words(line));
    if (current_words > 0 && current_words + line_words > words) {
      out.push_back(current);
      current.clear();
      current_words = 0;
    }
    // A single paragraph longer than a passage is cut at word boundaries.
    if (line_words > words) {
      std::size_t i = 0;
      while (i < line.size()) {
        std::size_t taken = 0;
        std::size_t j = i;
        bool in_word = false;
        while (j < line.size()) {
          bool space = std::isspace(static_cast<unsigned char>(line[j])) != 0;
          if (!space && !in_word && ++taken > words) break;
          in_word = !space;
          ++j;
        }
        out.emplace_back(line.substr(i, j - i));
        i = j;
      }
    } else if (line_words > 0) {
      current += (current.empty() ? "" : "\n") + std::string(line);
      current_words += line_words;
    }
    start = end + 1;
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

}  // namespace velmora::knowledge
