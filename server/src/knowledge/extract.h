// Text of an uploaded knowledge document: plain text, Markdown, CSV, JSON, HTML (libxml2's HTML
// push parser), PDF (poppler) and DOCX (the ZIP's word/document.xml, inflated piece by piece with
// libzip, its size counted as it inflates, into libxml2's XML push parser). Linear in the input;
// pure functions of the bytes; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/result.h"

namespace velmora::knowledge {

// The kind read from the file name, else from the media type: "text", "markdown", "csv", "json",
// "html", "pdf", "docx", or "" for a kind that cannot be indexed.
std::string document_kind(const std::string& file_name, const std::string& mime_type);

// The document's text, or why it cannot be read (shown to the user as the indexing error).
Result<std::string> extract_text(const std::string& file_name, const std::string& mime_type, std::string_view bytes);

// Words of a text, for word_count.
int64_t count_words(std::string_view text);

// Passages of about `words` words, split at paragraph ends where possible, for search and quotes.
std::vector<std::string> passages(std::string_view text, std::size_t words = 120);

// The text of HTML or XML markup: tags dropped (script and style with their content), block ends
// made line breaks, entities decoded by the parser.
std::string markup_text(std::string_view markup, bool html);

}  // namespace velmora::knowledge
