#include "app/toolkit/FormatPlaceholders.h"

namespace quorvel {
namespace {

bool IsOneOf(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the printf conversion that begins at text[i] == '%'; returns the index after it.
size_t ReadConversion(std::string_view text, size_t i, std::vector<std::string>* out) {
  const size_t start = i++;
  while (i < text.size() && IsOneOf(text[i], "-+ #0'")) ++i;
  if (i < text.size() && text[i] == '*') {
    ++i;
  } else {
    while (i < text.size() && IsDigit(text[i])) ++i;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (i < text.size() && text[i] == '*') {
      ++i;
    } else {
      while (i < text.size() && IsDigit(text[i])) ++i;
    }
  }
  while (i < text.size() && IsOneOf(text[i], "hlLzjtq")) ++i;
  if (i >= text.size()) {
    // An unfinished conversion at the end of the text.
    out->push_back("%");
    return i;
  }
  ++i;  // the conversion character, known or not: printf reads it either way
  out->emplace_back(text.substr(start, i - start));
  return i;
}

// Reads the "{...}" field that begins at text[i] == '{' (not an escape); fields may nest inside
// a format spec ("{:{}}"). Returns the index after it.
size_t ReadField(std::string_view text, size_t i, std::vector<std::string>* out) {
  const size_t start = i;
  int depth = 0;
  for (; i < text.size(); ++i) {
    if (text[i] == '{') ++depth;
    if (text[i] == '}' && --depth == 0) {
      out->emplace_back(text.substr(start, i + 1 - start));
      return i + 1;
    }
  }
  out->push_back("{");  // never closed
  return text.size();
}

}  // namespace

std::vector<std::string> FormatPlaceholders(std::string_view text) {
  std::vector<std::string> placeholders;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if ((c == '%' && next == '%') || (c == '{' && next == '{') || (c == '}' && next == '}')) {
      i += 2;
    } else if (c == '%') {
      i = ReadConversion(text, i, &placeholders);
    } else if (c == '{') {
      i = ReadField(text, i, &placeholders);
    } else if (c == '}') {
      placeholders.push_back("}");
      ++i;
    } else {
      ++i;
    }
  }
  return placeholders;
}

}  // namespace quorvel
