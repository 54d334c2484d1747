/*
 * Turns FBX ASCII text into a tree of records in one forward pass. A tokenizer cuts the text into
 * pieces that view the input, and a recursive parser with one token of look-ahead builds the
 * records, folding each closed "*N" block into a single array value. A version that the opening
 * comment states as too old is refused before parsing; otherwise the header record decides
 * afterwards, with the comment as fallback. The text and the file name are borrowed, so both must
 * outlive the parser.
 */
#include "platform/fbx/AsciiReader.h"

#include "platform/fbx/BinaryReader.h"
#include "platform/fbx/FileErrors.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace quorvel::fbx {
namespace {

// ParseScope calls itself once per nested block, so this bounds the stack. The top level is depth
// 0: 64 nested blocks pass and the 65th is refused.
constexpr int kMaxDepth = 64;

// kKey is a word with ':' directly behind it, the colon already consumed; kWord is any other
// unquoted word, numbers included.
enum class TokenKind { kKey, kWord, kString, kComma, kOpen, kClose, kEnd };

struct Token {
  TokenKind kind = TokenKind::kEnd;
  // A view into the input, without the quotes of a string or the colon of a key.
  std::string_view text;
  int line = 0;
};

// Characters that end an unquoted word. '*', '+', '-' and '.' are not among them, so "*12" and
// "-1.5e-3" each stay one word.
bool IsDelimiter(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == '{' || c == '}' ||
         c == ':' || c == '"' || c == ';';
}

class Tokenizer {
 public:
  Tokenizer(std::string_view text, const std::string& file) : text_(text), file_(file) {}

  Token Next() {
    SkipBlanks();
    Token token;
    // Taken after the blanks are skipped and before the token is read, so a string over several
    // lines reports the line it starts on.
    token.line = line_;
    if (pos_ >= text_.size()) return token;
    const char c = text_[pos_];
    if (c == ',' || c == '{' || c == '}') {
      token.kind = c == ',' ? TokenKind::kComma : c == '{' ? TokenKind::kOpen : TokenKind::kClose;
      token.text = text_.substr(pos_, 1);
      ++pos_;
      return token;
    }
    if (c == '"') {
      // There are no escapes: the string ends at the next quote, whatever stands before it.
      const std::size_t close = text_.find('"', pos_ + 1);
      if (close == std::string_view::npos) {
        throw TruncatedFile(file_,
                            "string opened at line " + std::to_string(line_) + " is not closed");
      }
      token.kind = TokenKind::kString;
      token.text = text_.substr(pos_ + 1, close - pos_ - 1);
      // SkipBlanks never sees line breaks inside a string, so they are counted here to keep later
      // line numbers right.
      for (char ch : token.text) line_ += ch == '\n' ? 1 : 0;
      pos_ = close + 1;
      return token;
    }
    // A colon directly after a word is consumed with that word, so one seen here follows a blank,
    // a string or punctuation, as in "Name : 1".
    if (c == ':') {
      throw MalformedFile(file_, "unexpected ':' at line " + std::to_string(line_));
    }
    // The current character is no delimiter here, so the word has at least one character and the
    // tokenizer moves forward.
    const std::size_t start = pos_;
    while (pos_ < text_.size() && !IsDelimiter(text_[pos_])) ++pos_;
    token.text = text_.substr(start, pos_ - start);
    if (pos_ < text_.size() && text_[pos_] == ':') {
      ++pos_;
      token.kind = TokenKind::kKey;
    } else {
      token.kind = TokenKind::kWord;
    }
    return token;
  }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else if (c == ';') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
  }

  std::string_view text_;
  const std::string& file_;
  std::size_t pos_ = 0;
  int line_ = 1;
};

// The whole word must be a number: "12" gives 12, while "1.5", "12abc" and "+5" give nullopt, as
// does a number beyond 64 bits.
std::optional<std::int64_t> ParseInteger(std::string_view word) {
  std::int64_t v = 0;
  const char* end = word.data() + word.size();
  const auto [ptr, ec] = std::from_chars(word.data(), end, v);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

std::optional<double> ParseReal(std::string_view word) {
  // from_chars does not take a leading '+', which some writers emit.
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  double v = 0;
  const char* end = word.data() + word.size();
  const auto [ptr, ec] = std::from_chars(word.data(), end, v, std::chars_format::general);
  if (ptr != end) return std::nullopt;
  // Out of range: from_chars leaves v unchanged; a denormal underflow is as good as zero and an
  // overflow is a corrupt number either way.
  if (ec == std::errc::result_out_of_range) return std::nullopt;
  // Catches a lone "+": the word is then empty, so ptr equals end and only the error code tells
  // that no number was read.
  if (ec != std::errc()) return std::nullopt;
  return v;
}

// Integers are tried first, so "7" becomes an Int64 and "7.0" a Double. What is no number stays
// text, including the "*3" marker that FoldArray looks for.
Value WordValue(std::string_view word) {
  if (const auto i = ParseInteger(word)) return Value::Int64(*i);
  if (const auto d = ParseReal(word)) return Value::Double(*d);
  return Value::String(std::string(word));
}

// token_ is the next unused token; each parse method leaves it on the first token it did not
// consume.
class Parser {
 public:
  Parser(std::string_view text, const std::string& file) : tokens_(text, file), file_(file) {
    Advance();
  }

  Record ParseDocument() {
    Record root;
    ParseScope(root, 0);
    // ParseScope stops at a '}' as well as at the end, and at the top level a '}' has no opening
    // brace.
    if (token_.kind != TokenKind::kEnd) {
      throw MalformedFile(file_, "unmatched '}' at line " + std::to_string(token_.line));
    }
    return root;
  }

 private:
  void Advance() { token_ = tokens_.Next(); }

  // Records until the closing brace (not consumed) or the end of the text.
  void ParseScope(Record& parent, int depth) {
    if (depth > kMaxDepth) {
      throw MalformedFile(file_,
                          "records nested too deeply at line " + std::to_string(token_.line));
    }
    while (token_.kind != TokenKind::kEnd && token_.kind != TokenKind::kClose) {
      if (token_.kind != TokenKind::kKey) {
        throw MalformedFile(file_,
                            "expected a record name at line " + std::to_string(token_.line) +
                                ", found \"" + std::string(token_.text) + "\"");
      }
      // Nested records go into this record, not into the parent, so the reference stays valid
      // until the record is finished.
      Record& record = parent.AddChild(std::string(token_.text));
      Advance();
      ParseValues(record);
      if (token_.kind == TokenKind::kOpen) {
        const int open_line = token_.line;
        Advance();
        ParseScope(record, depth + 1);
        // ParseScope returns only on '}' or at the end of the text, so anything else here means
        // the text ended inside the block.
        if (token_.kind != TokenKind::kClose) {
          throw TruncatedFile(file_,
                              "the block of \"" + record.name() + "\" opened at line " +
                                  std::to_string(open_line) + " is not closed");
        }
        Advance();
        FoldArray(record, open_line);
      }
    }
  }

  // Commas are skipped, not required or counted, so lists may wrap over lines: "1, 2," and "1 2"
  // both give two values. A key, a brace or the end stops the list and is left for ParseScope.
  void ParseValues(Record& record) {
    for (;;) {
      switch (token_.kind) {
        case TokenKind::kComma:
          Advance();
          break;
        case TokenKind::kString:
          record.AddValue(Value::String(std::string(token_.text)));
          Advance();
          break;
        case TokenKind::kWord:
          record.AddValue(WordValue(token_.text));
          Advance();
          break;
        default:
          return;
      }
    }
  }

  // "Name: *N { a: v, v, ... }" becomes a record whose single value is the array.
  void FoldArray(Record& record, int line) {
    if (record.values().size() != 1) return;
    const std::string* marker = record.values()[0].AsString();
    if (marker == nullptr || marker->empty() || (*marker)[0] != '*') return;
    const auto declared = ParseInteger(std::string_view(*marker).substr(1));
    if (!declared || *declared < 0) {
      throw MalformedFile(file_,
                          "array \"" + record.name() + "\" at line " + std::to_string(line) +
                              " has an invalid length " + *marker);
    }
    const Record* elements = record.Find("a");
    std::vector<std::int64_t> integers;
    std::vector<double> reals;
    bool all_integers = true;
    // A block without "a" counts as zero elements: "*0 { }" becomes an empty array, "*3 { }" is
    // refused.
    const std::size_t count = elements != nullptr ? elements->values().size() : 0;
    if (count != static_cast<std::uint64_t>(*declared)) {
      throw MalformedFile(file_,
                          "array \"" + record.name() + "\" at line " + std::to_string(line) +
                              " declares " + marker->substr(1) + " elements and holds " +
                              std::to_string(count));
    }
    integers.reserve(count);
    reals.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      const Value& v = elements->values()[i];
      const auto real = v.AsDouble();
      if (!real) {
        throw MalformedFile(file_,
                            "array \"" + record.name() + "\" at line " + std::to_string(line) +
                                " holds a value that is no number");
      }
      // Every element is kept as a real, since one later fraction turns the whole array into
      // doubles: 1, 2.5, 3 becomes 1.0, 2.5, 3.0. The integer list is used only when it is
      // complete.
      reals.push_back(*real);
      if (v.type() == Value::Type::kInt64) {
        integers.push_back(*v.AsInt64());
      } else {
        all_integers = false;
      }
    }
    // marker and elements point into this record, so its value and children are cleared only after
    // the numbers have been copied.
    record.values().clear();
    record.AddValue(all_integers ? Value::Int64Array(std::move(integers))
                                 : Value::DoubleArray(std::move(reals)));
    record.children().clear();
  }

  Tokenizer tokens_;
  const std::string& file_;
  Token token_;
};

// "; FBX 7.4.0 project file" gives 7400.
std::optional<int> VersionFromComment(std::string_view text) {
  // The marker must start within the first 257 characters, so the same words deep in the body do
  // not count as a version.
  const std::size_t at = text.find("; FBX ");
  if (at == std::string_view::npos || at > 256) return std::nullopt;
  std::string_view rest = text.substr(at + 6);
  // Each part is held within a million (a part too long for any number counts as a million), so
  // a comment such as "7.477777777.0" names a version beyond the newest, refused as unsupported,
  // instead of overflowing.
  constexpr std::int64_t kPartLimit = 1000000;
  std::int64_t major = 0, minor = 0, patch = 0;
  // Reads one number and drops a dot after it; false means no digits were found, and out then
  // keeps its value.
  auto read = [&](std::int64_t& out) {
    const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), out);
    if (ec == std::errc::result_out_of_range) {
      out = kPartLimit;
    } else if (ec != std::errc()) {
      return false;
    }
    out = std::clamp(out, -kPartLimit, kPartLimit);
    rest.remove_prefix(static_cast<std::size_t>(ptr - rest.data()));
    if (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
    return true;
  };
  if (!read(major) || !read(minor)) return std::nullopt;
  // The third part may be missing and then stays 0: "7.4" gives 7 * 1000 + 4 * 100 = 7400.
  read(patch);
  return static_cast<int>(
      std::clamp<std::int64_t>(major * 1000 + minor * 100 + patch * 10, 0, kPartLimit));
}

}  // namespace

// Skips blanks and unrelated comments; the first other text decides, and it must be the header
// record's key.
bool LooksLikeAsciiFbx(std::string_view text) {
  std::size_t pos = 0;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;  // UTF-8 byte order mark
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++pos;
    } else if (c == ';') {
      if (text.substr(pos, 6) == "; FBX ") return true;
      const std::size_t eol = text.find('\n', pos);
      if (eol == std::string_view::npos) return false;
      pos = eol + 1;
    } else {
      return text.substr(pos, 19) == "FBXHeaderExtension:";
    }
  }
  return false;
}

RecordDocument ReadAsciiRecords(std::string_view text, const std::string& file) {
  // The tokenizer would otherwise take the mark's bytes as part of the first word.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // An older file is refused before its body is parsed: FBX 6 bodies differ in ways that
  // would otherwise surface as less helpful syntax errors.
  if (const auto stated = VersionFromComment(text); stated && *stated < kOldestFbxVersion) {
    CheckFbxVersion(*stated, file);
  }
  RecordDocument document;
  document.binary = false;
  document.root = Parser(text, file).ParseDocument();
  std::optional<int> version;
  if (const Record* header = document.root.Find("FBXHeaderExtension")) {
    if (const Record* v = header->Find("FBXVersion"); v != nullptr && !v->values().empty()) {
      if (const auto number = v->values()[0].AsInt64()) {
        // Clamped before narrowing, so a huge number cannot wrap around into a supported version.
        version = static_cast<int>(std::clamp<std::int64_t>(*number, 0, 1000000));
      }
    }
  }
  if (!version) version = VersionFromComment(text);
  if (!version) throw MalformedFile(file, "no FBX version");
  CheckFbxVersion(*version, file);
  document.version = *version;
  return document;
}

}  // namespace quorvel::fbx
