/*
 * Turns an uploaded file into plain text and cuts text into passages of a bounded number of words.
 * extract_text asks document_kind which reader to use, passes on the reader's error or its text,
 * and evens out the blanks with tidy. HTML and DOCX share MarkupReader, which feeds libxml2 piece
 * by piece; the parser's callbacks reach the MarkupText that gathers the text through the
 * context's _private pointer. count_words and passages work on text alone and use the same idea of
 * a word.
 */
#include "knowledge/extract.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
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
    // The lead byte tells how many bytes follow: 0xC3 shifted right by five is 6, so one follows.
    // A byte that can't start a character gives 4, which is refused below.
    std::size_t extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 4;
    // The second test catches a character cut off at the end: a lone 0xC3 needs one more byte than
    // there is.
    if (extra == 4 || (extra > 0 && i + extra >= text.size())) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

std::string without_bom(std::string_view bytes) {
  // Left in place, the mark would stick to the first word and stop JSON text from starting with
  // its first bracket.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return std::string(bytes);
}

std::string tidy(const std::string& text) {
  // Runs of blanks become one; more than one empty line becomes one.
  std::string out;
  // Counts line breaks since the last visible character. Blanks between them do not reset it, so
  // lines holding only spaces count as empty: "a", four breaks with blanks among them, then "b"
  // keeps two breaks.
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
      // A blank is only remembered here and written when text follows, so none ends up at the
      // start or end of a line.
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

// Field names are written with their values, so both can be searched: {"a":{"b":1}} gives "a: "
// and, on the next line, "b: 1". Null adds nothing. It recurses once per nesting level, which is
// bounded because extract_text refuses JSON that is too deep before calling it.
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
  // Poppler reads from this buffer for as long as the document lives. It is declared before doc so
  // that it is destroyed after it.
  std::vector<char> data(bytes.begin(), bytes.end());
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(data.data(), static_cast<int>(data.size())));
  if (!doc) return Error{"The PDF could not be read; the file may be damaged."};
  if (doc->is_locked()) return Error{"The PDF is protected by a password, so its text cannot be read."};
  std::string text;
  for (int i = 0; i < doc->pages(); ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    // A page that can't be made is left out, and the others are still read.
    if (!page) continue;
    poppler::byte_array utf8 = page->text().to_utf8();
    text.append(utf8.begin(), utf8.end());
    // Keeps the last line of a page from running into the first line of the next.
    text += "\n\n";
  }
  return text;
}

// Text out of markup, one event at a time from libxml2's push parsers (HTML and XML alike):
// nothing but the text is kept, so time and memory grow with the input, never with its square.
struct MarkupText {
  bool html = true;
  // A count rather than a flag, so text stays hidden until every opened script or style is closed.
  int skipping = 0;     // inside script or style (HTML)
  bool in_run = false;  // inside <w:t> (DOCX)
  std::string out;

  static bool block(std::string_view name) {
    static const char* kBlocks[] = {"p",  "br", "div",     "li",      "tr",    "h1", "h2", "h3",        "h4",
                                    "h5", "h6", "section", "article", "table", "ul", "ol", "blockquote"};
    for (const char* b : kBlocks)
      if (name == b) return true;
    return false;
  }
  void open(std::string_view name) {
    if (html) {
      if (name == "script" || name == "style") ++skipping;
      if (skipping) return;
      if (block(name)) out += "\n";
      // Without the blank, neighbouring cells holding "12" and "days" would read "12days".
      if (name == "td" || name == "th") out += " ";
      return;
    }
    if (name == "w:t") in_run = true;
    if (name == "w:br" || name == "w:cr") out += "\n";
    if (name == "w:tab") out += "\t";
  }
  // A block breaks the line at its start and its end, but br only at its start, as it has no
  // content. The doubled breaks this leaves are evened out by tidy in extract_text.
  void close(std::string_view name) {
    if (html) {
      if (name == "script" || name == "style") {
        // A closing tag without an opening one leaves the count at zero; below zero, all later
        // text would count as skipped.
        if (skipping) --skipping;
      } else if (!skipping && block(name) && name != "br") {
        out += "\n";
      }
      return;
    }
    if (name == "w:t") in_run = false;
    if (name == "w:p") out += "\n";
  }
  void text(const xmlChar* chars, int len) {
    // In a DOCX only text inside w:t is kept, so white space between elements and text held in
    // other elements are dropped.
    if (html ? skipping == 0 : in_run) out.append(reinterpret_cast<const char*>(chars), static_cast<size_t>(len));
  }
};

// A string_view can't be built from a null pointer, so a missing name becomes an empty one.
std::string_view name_of(const xmlChar* name) { return name ? reinterpret_cast<const char*>(name) : ""; }

// Prefix "w" and local name "t" give "w:t", the form that MarkupText compares with.
std::string qualified(const xmlChar* prefix, const xmlChar* local) {
  std::string name = prefix ? std::string(name_of(prefix)) + ":" : std::string();
  return name + std::string(name_of(local));
}

// Both parsers are created with null user data, in which case libxml2 hands its callbacks the
// parser context itself. The constructor has put the address of text_ in _private.
MarkupText* markup_of(void* ctx) { return static_cast<MarkupText*>(static_cast<xmlParserCtxtPtr>(ctx)->_private); }

void on_characters(void* ctx, const xmlChar* chars, int len) { markup_of(ctx)->text(chars, len); }
void on_html_open(void* ctx, const xmlChar* name, const xmlChar**) { markup_of(ctx)->open(name_of(name)); }
void on_html_close(void* ctx, const xmlChar* name) { markup_of(ctx)->close(name_of(name)); }
void on_xml_open(void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar*, int, const xmlChar**, int, int,
                 const xmlChar**) {
  markup_of(ctx)->open(qualified(prefix, local));
}
void on_xml_close(void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar*) {
  markup_of(ctx)->close(qualified(prefix, local));
}
void on_quiet(void*, const char*, ...) {}

// A push parser over markup given piece by piece; the pieces may end anywhere.
class MarkupReader {
 public:
  explicit MarkupReader(bool html) {
    xmlInitParser();
    text_.html = html;
    // Zeroed, so events without a handler are dropped and no document tree is built from them.
    xmlSAXHandler sax{};
    sax.characters = on_characters;
    // CDATA sections are text as well. libxml2's HTML parser also delivers script and style
    // content this way, which the skipping count then drops.
    sax.cdataBlock = on_characters;
    sax.warning = on_quiet;
    sax.error = on_quiet;
    if (html) {
      sax.startElement = on_html_open;
      sax.endElement = on_html_close;
      ctx_ = htmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8);
      if (ctx_)
        htmlCtxtUseOptions(ctx_, HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
    } else {
      // Without this mark libxml2 takes the handler for the older kind and ignores the two
      // namespace callbacks set below.
      sax.initialized = XML_SAX2_MAGIC;
      sax.startElementNs = on_xml_open;
      sax.endElementNs = on_xml_close;
      ctx_ = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
      // No network, no external entities or DTDs, entities left unexpanded beyond the five
      // predefined ones; libxml2's own size and depth limits stay on (no XML_PARSE_HUGE).
      if (ctx_) xmlCtxtUseOptions(ctx_, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    }
    // Has to be set before the first feed, since every text or element callback goes through it.
    // The parser was created with no bytes, so none has run yet.
    if (ctx_) ctx_->_private = &text_;
  }
  ~MarkupReader() {
    if (!ctx_) return;
    // Freeing a parser context does not free its document, so that goes first, while the context
    // still leads to it.
    if (ctx_->myDoc) xmlFreeDoc(ctx_->myDoc);
    if (text_.html)
      htmlFreeParserCtxt(ctx_);
    else
      xmlFreeParserCtxt(ctx_);
  }
  // The context holds a pointer to this object's text_, so a copy would share the context and free
  // it twice.
  MarkupReader(const MarkupReader&) = delete;
  MarkupReader& operator=(const MarkupReader&) = delete;

  // False once the XML is malformed beyond reading (HTML recovers from anything).
  bool feed(std::string_view piece, bool last) {
    if (!ctx_) return false;
    int rc = text_.html ? htmlParseChunk(ctx_, piece.data(), static_cast<int>(piece.size()), last ? 1 : 0)
                        : xmlParseChunk(ctx_, piece.data(), static_cast<int>(piece.size()), last ? 1 : 0);
    return text_.html || (rc == 0 && ctx_->wellFormed);
  }
  // Moves the text out, so it is meant to be called once, after the last feed.
  std::string take() { return std::move(text_.out); }

 private:
  MarkupText text_;
  xmlParserCtxtPtr ctx_ = nullptr;
};

// The unpacked document body is counted while it inflates, whatever the archive's header says.
constexpr zip_uint64_t kMaxDocxXml = 64u * 1024 * 1024;

Result<std::string> docx_text(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the bytes. They are not copied, so they must outlive the
  // archive, which is closed before this function returns.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) return Error{"The DOCX file could not be opened."};
  // On success the archive takes over the source and frees it when closed; on failure the source
  // is still ours, hence the zip_source_free below.
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) {
    zip_source_free(source);
    zip_error_fini(&error);
    return Error{"The DOCX file is not a valid Word document (it is not a ZIP archive)."};
  }
  // Declared before file, so the entry is closed first and the archive after it.
  std::unique_ptr<zip_t, int (*)(zip_t*)> owner(archive, zip_close);
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen(archive, "word/document.xml", 0), zip_fclose);
  if (!file) return Error{"The DOCX file has no document body (word/document.xml is missing)."};
  // Text runs are <w:t>; paragraphs <w:p>, breaks <w:br/>, tabs <w:tab/>.
  MarkupReader reader(false);
  std::string chunk(64 * 1024, '\0');
  zip_uint64_t total = 0;
  for (;;) {
    // A read of 0 marks the end and is still fed, as the last piece: only then can the parser tell
    // that elements were left open. A negative result has to be caught before the cast to unsigned
    // below, where it would become a huge size.
    zip_int64_t read = zip_fread(file.get(), chunk.data(), chunk.size());
    if (read < 0) return Error{"The DOCX document body could not be read."};
    total += static_cast<zip_uint64_t>(read);
    if (total > kMaxDocxXml)
      return Error{"The DOCX document body is larger than " + std::to_string(kMaxDocxXml / (1024 * 1024)) +
                   " MB once unpacked, too large to index."};
    if (!reader.feed(std::string_view(chunk.data(), static_cast<size_t>(read)), read == 0))
      return Error{"The DOCX document body is not well-formed XML, so it cannot be read."};
    if (read == 0) break;
  }
  return reader.take();
}

}  // namespace

// The extension decides first and the MIME type only when the extension is not known: "report.pdf"
// sent as application/octet-stream is still a PDF. An empty result means the kind is not
// supported, which extract_text reports.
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
  // Has to come after the exact types, because "text/html", "text/markdown" and "text/csv" begin
  // with "text/" too.
  if (mime.rfind("text/", 0) == 0) return "text";
  return "";
}

std::string markup_text(std::string_view markup, bool html) {
  MarkupReader reader(html);
  constexpr size_t kPiece = 256 * 1024;
  // If a piece can't be read, the text gathered so far is returned and no error is reported.
  for (size_t at = 0; at < markup.size(); at += kPiece)
    if (!reader.feed(markup.substr(at, kPiece), false)) return reader.take();
  // The empty last piece makes the parser finish and hand over what it was still holding back.
  reader.feed({}, true);
  return reader.take();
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
    // Checked before any text reader runs, as the HTML parser is told that its input is UTF-8. PDF
    // and DOCX are binary and do not come this way.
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
      // Separators become blanks so that each cell is a word of its own: "Ann,Berlin" becomes "Ann
      // Berlin". Line breaks stay, so each row keeps its line.
      std::replace(out.begin(), out.end(), ',', ' ');
      std::replace(out.begin(), out.end(), '\t', ' ');
      text = out;
    } else {
      text = plain;
    }
  }
  if (!text) return text;
  // Emptiness is judged after tidying, so a PDF that gave only the breaks between its pages counts
  // as having no text.
  std::string cleaned = tidy(*text);
  if (cleaned.empty()) {
    return Error{kind == "pdf" ? "The PDF has no text layer (it may be a scanned image), so there is nothing to search."
                               : "The file holds no text to index."};
  }
  return cleaned;
}

// Counts the places where a word starts, so runs of blanks and blanks at either end add nothing.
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

// Gathers whole lines until the next would exceed the limit: with a limit of 5, lines of 3, 2 and
// 4 words give one passage of 5 words and one of 4. Empty lines are left out. The limit must be at
// least 1, because cutting a long line moves on only by taking words.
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
      // The passage being gathered has already been pushed above, so the pieces of the long line
      // come after it in order.
      std::size_t i = 0;
      while (i < line.size()) {
        std::size_t taken = 0;
        std::size_t j = i;
        bool in_word = false;
        while (j < line.size()) {
          bool space = std::isspace(static_cast<unsigned char>(line[j])) != 0;
          // Stops at the first letter of the word that is one too many, so the next piece starts
          // there: 12 words with a limit of 5 are cut into 5, 5 and 2.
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
