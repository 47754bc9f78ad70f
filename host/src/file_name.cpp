/*
 * Turns a suggested name into one fit for a file by narrowing it step by step: valid UTF-8, last
 * path part, refused characters, edges, length. The order matters, since removing characters can
 * expose new dots or blanks at the edges.
 */
#include "file_name.h"

#include "text.h"

namespace velmora {
namespace {

// `text` cut to at most `limit` bytes without splitting a character.
std::string_view cut_utf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // Steps back over continuation bytes: "aé" is three bytes, and a limit of 2 lands inside "é", so
  // only "a" is kept.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace

std::string safe_file_name(std::string_view suggested) {
  std::string name = to_utf8(suggested);
  if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name = name.substr(slash + 1);
  static constexpr std::string_view kRefused = ":*?\"<>|";
  std::string clean;
  for (unsigned char c : name) {
    // Bytes from 0x80 up pass, which keeps multi-byte characters whole.
    if (c < 0x20 || c == 0x7f || kRefused.find(static_cast<char>(c)) != std::string_view::npos) continue;
    clean.push_back(static_cast<char>(c));
  }
  auto first = clean.find_first_not_of(". ");
  clean = first == std::string::npos ? "" : clean.substr(first);
  while (!clean.empty() && (clean.back() == ' ' || clean.back() == '.')) clean.pop_back();
  if (clean.empty()) return "download";
  if (clean.size() <= kFileNameLimit) return clean;
  // Keep a short extension ("report.md" stays a Markdown file); cut the stem.
  std::size_t dot = clean.rfind('.');
  std::string_view extension =
      dot != std::string::npos && clean.size() - dot <= 16 ? std::string_view(clean).substr(dot) : std::string_view();
  std::string_view stem = std::string_view(clean).substr(0, clean.size() - extension.size());
  // With ".md" the stem gets 120 - 3 = 117 bytes. An extension counts as short up to 16 bytes, its
  // dot included.
  return std::string(cut_utf8(stem, kFileNameLimit - extension.size())) + std::string(extension);
}

}  // namespace velmora
