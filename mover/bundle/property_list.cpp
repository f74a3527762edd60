/*
 * Pulls one string out of an XML property list without a full XML parser. A Tokenizer cuts the
 * text into tags and decoded text runs, and nextMeaningful drops the whitespace between elements.
 * propertyListString then walks plist, dict and its key and value pairs in order, skipping other
 * keys' values with skipElement. It stops at the first matching key, so nothing after that key is
 * checked.
 */
#include "mover/bundle/property_list.h"

#include <cstdint>
#include <vector>

namespace brovik {

namespace {

// One piece of the document: an element tag or the text between tags.
struct Token {
  // A characters token merges every text run, CDATA section and skipped comment between two tags.
  // end comes only once the text is used up, and bad on any markup or entity that cannot be read.
  enum Kind { open, close, empty, characters, end, bad } kind;
  std::string_view name;  // element name for tags
  std::string text;       // decoded character data for text
};

// The caller keeps code within 1..0x10FFFF and outside the surrogates; for example, 0xE9 becomes
// the two bytes 0xC3 0xA9.
void appendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Decodes the five predefined entities and character references.
bool decodeText(std::string_view raw, std::string& out) {
  for (size_t at = 0; at < raw.size();) {
    if (raw[at] != '&') {
      out += raw[at++];
      continue;
    }
    // An ampersand with no later semicolon fails the whole run. So does any entity name other than
    // the five named ones and the numeric forms.
    size_t semicolon = raw.find(';', at);
    if (semicolon == std::string_view::npos) return false;
    std::string_view entity = raw.substr(at + 1, semicolon - at - 1);
    at = semicolon + 1;
    if (entity == "lt") out += '<';
    else if (entity == "gt") out += '>';
    else if (entity == "amp") out += '&';
    else if (entity == "quot") out += '"';
    else if (entity == "apos") out += '\'';
    else if (entity.size() > 1 && entity[0] == '#') {
      // Only a lowercase x marks hex: "&#x41;" gives 'A', while "&#X41;" fails because X is not a
      // decimal digit.
      bool hex = entity[1] == 'x';
      std::string_view digits = entity.substr(hex ? 2 : 1);
      // At most eight digits keep the sum within 32 bits: eight hex digits top out at 0xFFFFFFFF
      // and eight decimal ones at 99999999.
      if (digits.empty() || digits.size() > 8) return false;
      uint32_t code = 0;
      for (char c : digits) {
        int value = c >= '0' && c <= '9' ? c - '0'
                    : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (value < 0) return false;
        code = code * (hex ? 16 : 10) + static_cast<uint32_t>(value);
      }
      if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
      appendUtf8(out, code);
    } else {
      return false;
    }
  }
  return true;
}

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : text_(text) {}

  Token next() {
    std::string collected;
    bool sawText = false;
    // Text is gathered up to a tag. When text comes first, the tag is left unread so that the next
    // call returns it.
    for (;;) {
      if (at_ >= text_.size()) {
        if (sawText) return {Token::characters, {}, std::move(collected)};
        return {Token::end, {}, {}};
      }
      if (text_[at_] != '<') {
        size_t lt = text_.find('<', at_);
        if (lt == std::string_view::npos) lt = text_.size();
        if (!decodeText(text_.substr(at_, lt - at_), collected)) return {Token::bad, {}, {}};
        sawText = true;
        at_ = lt;
        continue;
      }
      std::string_view rest = text_.substr(at_);
      if (rest.starts_with("<![CDATA[")) {
        size_t close = rest.find("]]>");
        if (close == std::string_view::npos) return {Token::bad, {}, {}};
        // CDATA content is taken as it stands, with no entity decoding; "<![CDATA[]]>" still marks
        // text as seen and gives an empty characters token.
        collected += rest.substr(9, close - 9);
        sawText = true;
        at_ += close + 3;
        continue;
      }
      // Markup that carries no content between text runs of one value.
      if (rest.starts_with("<!--") || rest.starts_with("<?") || rest.starts_with("<!")) {
        // "<!--" is tested before the plain "<!" that also matches it, so a comment ends only at
        // "-->" and a DOCTYPE at the first ">".
        std::string_view terminator = rest.starts_with("<!--") ? "-->" : rest.starts_with("<?") ? "?>" : ">";
        size_t close = rest.find(terminator);
        if (close == std::string_view::npos) return {Token::bad, {}, {}};
        at_ += close + terminator.size();
        continue;
      }
      if (sawText) return {Token::characters, {}, std::move(collected)};
      size_t gt = rest.find('>');
      if (gt == std::string_view::npos) return {Token::bad, {}, {}};
      std::string_view inside = rest.substr(1, gt - 1);
      at_ += gt + 1;
      Token::Kind kind = Token::open;
      // "</key>" gives close, "<true/>" gives empty with the slash dropped, and anything else
      // gives open; attributes after the first whitespace are ignored.
      if (inside.starts_with("/")) {
        kind = Token::close;
        inside.remove_prefix(1);
      } else if (inside.ends_with("/")) {
        kind = Token::empty;
        inside.remove_suffix(1);
      }
      size_t nameEnd = inside.find_first_of(" \t\r\n");
      std::string_view name = inside.substr(0, nameEnd);
      if (name.empty()) return {Token::bad, {}, {}};
      return {kind, name, {}};
    }
  }

 private:
  std::string_view text_;
  size_t at_ = 0;
};

bool isBlank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// The next token that is not whitespace between elements.
Token nextMeaningful(Tokenizer& tokens) {
  for (;;) {
    Token token = tokens.next();
    if (token.kind != Token::characters || !isBlank(token.text)) return token;
  }
}

// Skips the rest of the element whose opening tag `name` was just read.
bool skipElement(Tokenizer& tokens, std::string_view name) {
  // Keeps a stack of open names; for example, after <array>, reading <string>a</string></array>
  // pushes and pops string, then pops array and stops. A close tag that does not match the top
  // fails.
  std::vector<std::string_view> open{name};
  while (!open.empty()) {
    Token token = tokens.next();
    switch (token.kind) {
      case Token::open: open.push_back(token.name); break;
      case Token::close:
        if (token.name != open.back()) return false;
        open.pop_back();
        break;
      case Token::empty:
      case Token::characters: break;
      case Token::end:
      case Token::bad: return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> propertyListString(std::string_view text, std::string_view key) {
  Tokenizer tokens(text);
  Token token = nextMeaningful(tokens);
  // The XML declaration and DOCTYPE are consumed inside the tokenizer, so <plist> must be the
  // first tag and <dict> the next.
  if (token.kind != Token::open || token.name != "plist") return std::nullopt;
  token = nextMeaningful(tokens);
  if (token.kind != Token::open || token.name != "dict") return std::nullopt;
  for (;;) {
    token = nextMeaningful(tokens);
    if (token.kind == Token::close && token.name == "dict") return std::nullopt;
    if (token.kind != Token::open || token.name != "key") return std::nullopt;
    // Read with next, not nextMeaningful, so whitespace around the key's text belongs to it and "
    // CFBundleIdentifier " does not match; <key></key> gives an empty key.
    Token name = tokens.next();
    std::string keyText;
    if (name.kind == Token::characters) {
      keyText = std::move(name.text);
      name = tokens.next();
    }
    if (name.kind != Token::close || name.name != "key") return std::nullopt;

    Token value = nextMeaningful(tokens);
    bool wanted = keyText == key;
    if (value.kind == Token::empty) {
      // A wanted <string/> is the empty string. Any other empty value under the wanted key gives
      // nullopt, and under another key it is passed over.
      if (wanted) return value.name == "string" ? std::optional<std::string>("") : std::nullopt;
      continue;
    }
    if (value.kind != Token::open) return std::nullopt;
    if (!wanted || value.name != "string") {
      // Only the first entry with the wanted key is consulted; a value there that is not a string
      // ends the search.
      if (wanted) return std::nullopt;
      if (!skipElement(tokens, value.name)) return std::nullopt;
      continue;
    }
    Token content = tokens.next();
    std::string result;
    if (content.kind == Token::characters) {
      result = std::move(content.text);
      content = tokens.next();
    }
    // A tag inside the string, such as <string>a<b/></string>, fails here.
    if (content.kind != Token::close || content.name != "string") return std::nullopt;
    return result;
  }
}

}  // namespace brovik
