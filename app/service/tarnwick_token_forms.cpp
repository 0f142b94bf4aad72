/*
 * Judges the written shape of tokens and identifiers by length, prefix and character class;
 * nothing is decoded or looked up. The token and thumbprint tests both rest on the URL-safe check,
 * and a wrong length or one foreign character gives false.
 */
#include "app/service/tarnwick_token_forms.h"

#include <algorithm>
#include <cctype>

namespace tarnwick::app {
namespace {

bool urlSafe(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; }
bool lowerHex(unsigned char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); }

}  // namespace

bool isUrlSafeBase64(std::string_view text) {
  // The empty check is needed because all_of is true for an empty range. The 0x80 bound keeps the
  // answer ASCII in locales where isalnum accepts higher bytes.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return urlSafe(c) && c < 0x80; });
}

bool isTokenOfKind(std::string_view text, std::string_view prefix) {
  // An empty prefix would match every text, so a bare 43-character body would pass as a token.
  // With "twat_" the whole token is 5 + 43 = 48 characters.
  if (prefix.empty() || !text.starts_with(prefix)) return false;
  auto body = text.substr(prefix.size());
  return body.size() == kTokenBodyLength && isUrlSafeBase64(body);
}

bool isSessionIdForm(std::string_view text) {
  return text.size() == 36 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return lowerHex(c) || c == '-'; });
}

bool isLowerUuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !lowerHex(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

bool isPeerDigits(std::string_view text) {
  return text.size() >= 6 && text.size() <= 16 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

bool isThumbprintForm(std::string_view text) { return text.size() == kTokenBodyLength && isUrlSafeBase64(text); }

bool isStandardBase64Text(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
           return (c < 0x80 && std::isalnum(c)) || c == '+' || c == '/' || c == '=';
         });
}

}  // namespace tarnwick::app
