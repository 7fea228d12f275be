/*
 * Scans HTML text from left to right and returns one hash source for each inline script or style
 * block it finds, in document order. The scanner looks for "<", skips comments and other tags,
 * then uses the case-insensitive search and the quote-aware tag scan to cut out the text between a
 * start tag and its end tag. That text goes through the SHA-256 class and then the base64 encoder.
 * No state outlives a call, so the functions can be called in any order.
 */
#pragma once
// Content-policy hashes of the inline <script> and <style> blocks of an HTML
// page, as kelmora-embed records them: 'sha256-' followed by the base64 of
// the SHA-256 digest of the block's text. Scripts with a src attribute are
// external and are not hashed; blocks inside HTML comments are skipped.
// Header-only so the build tool and its tests share one copy.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora::embed {

// ---- SHA-256 (FIPS 180-4) -------------------------------------------------

class Sha256 {
 public:
  // Works on a padded copy of the input, folding each 64-byte block into the eight words of h.
  // Since h is local, one object can digest many blocks one after another.
  std::array<std::uint8_t, 32> digest(std::string_view data) {
    std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::string msg(data);
    const std::uint64_t bit_length = static_cast<std::uint64_t>(data.size()) * 8;
    // Padding is one 0x80 byte, zeros up to 56 modulo 64, then the length in 8 bytes. A 3-byte
    // input fills one block; a 56-byte input has no room left for the length and grows to 128
    // bytes.
    msg.push_back(static_cast<char>(0x80));
    while (msg.size() % 64 != 56) msg.push_back('\0');
    // The length goes in most significant byte first, and counts the bits of the input without its
    // padding.
    for (int i = 7; i >= 0; --i) msg.push_back(static_cast<char>((bit_length >> (i * 8)) & 0xff));

    for (std::size_t block = 0; block < msg.size(); block += 64) {
      std::uint32_t w[64];
      for (int i = 0; i < 16; ++i) {
        // Read as unsigned, because a plain char above 0x7F could be negative and spoil the word.
        const auto* p = reinterpret_cast<const unsigned char*>(msg.data() + block + i * 4);
        w[i] = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
      }
      for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
      }
      std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
      for (int i = 0; i < 64; ++i) {
        const std::uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        const std::uint32_t ch = (e & f) ^ (~e & g);
        const std::uint32_t t1 = hh + s1 + ch + kRound[i] + w[i];
        const std::uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        const std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t t2 = s0 + maj;
        // The shift runs from hh down to a, so each variable is copied before it is overwritten; e
        // needs the old d, and a comes last.
        hh = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
      }
      h[0] += a;
      h[1] += b;
      h[2] += c;
      h[3] += d;
      h[4] += e;
      h[5] += f;
      h[6] += g;
      h[7] += hh;
    }
    std::array<std::uint8_t, 32> out{};
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 4; ++j) out[i * 4 + j] = static_cast<std::uint8_t>(h[i] >> (24 - j * 8));
    return out;
  }

 private:
  // n must stay within 1 to 31, since a shift by 32 is undefined; the callers pass constants from
  // 2 to 25.
  static std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
  static constexpr std::uint32_t kRound[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
};

// Turns each 3 bytes into 4 characters and pads a short last group with "=". A 32-byte digest
// gives ten full groups and 2 bytes over, so 44 characters ending in one "=".
inline std::string base64(const std::uint8_t* data, std::size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < size; i += 3) {
    std::uint32_t n = std::uint32_t{data[i]} << 16;
    if (i + 1 < size) n |= std::uint32_t{data[i + 1]} << 8;
    if (i + 2 < size) n |= data[i + 2];
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(i + 1 < size ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back(i + 2 < size ? kAlphabet[n & 63] : '=');
  }
  return out;
}

// ---- Inline script and style blocks ----------------------------------------

struct InlineHash {
  bool script = true;  // false: style
  std::string source;  // 'sha256-...'
};

inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the text is lower-cased, so the needle must already be lower case or it can't match.
// Returns an index into the whole text, not one relative to from.
inline std::size_t ifind(std::string_view text, std::string_view needle, std::size_t from) {
  if (needle.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    bool match = true;
    for (std::size_t j = 0; j < needle.size() && match; ++j) match = lower(text[i + j]) == needle[j];
    if (match) return i;
  }
  return std::string_view::npos;
}

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Finds the ">" that ends a start tag, skipping quoted attribute values.
inline std::size_t tag_end(std::string_view html, std::size_t from) {
  char quote = 0;
  for (std::size_t i = from; i < html.size(); ++i) {
    const char c = html[i];
    // Inside quotes only the same quote character closes the value, so neither ">" nor the other
    // kind of quote has an effect there.
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

// True when the attribute text of a start tag has a `src` attribute.
inline bool has_src_attribute(std::string_view attributes) {
  // Keeps searching after a rejected hit: in "data-src src=x" the first match follows "-" and
  // doesn't count, the second follows a space and does.
  for (std::size_t at = ifind(attributes, "src", 0); at != std::string_view::npos;
       at = ifind(attributes, "src", at + 1)) {
    const bool starts = at == 0 || is_space(attributes[at - 1]);
    std::size_t after = at + 3;
    while (after < attributes.size() && is_space(attributes[after])) ++after;
    // Rules out longer names such as "srcset", while "src = x" passes because the spaces were
    // skipped.
    const bool ends = after == attributes.size() || attributes[after] == '=' || attributes[after] == '/';
    if (starts && ends) return true;
  }
  return false;
}

inline std::vector<InlineHash> inline_hashes(std::string_view html) {
  std::vector<InlineHash> hashes;
  Sha256 sha;
  std::size_t pos = 0;
  while (pos < html.size()) {
    const std::size_t lt = html.find('<', pos);
    if (lt == std::string_view::npos) break;
    if (html.substr(lt, 4) == "<!--") {
      const std::size_t end = html.find("-->", lt + 4);
      // An unclosed comment, start tag or block ends the scan, and the hashes gathered so far are
      // returned.
      if (end == std::string_view::npos) break;
      pos = end + 3;
      continue;
    }
    bool script = false;
    std::size_t name_end = 0;
    if (ifind(html.substr(lt, 7), "<script", 0) == 0) {
      script = true;
      name_end = lt + 7;
    } else if (ifind(html.substr(lt, 6), "<style", 0) == 0) {
      name_end = lt + 6;
    } else {
      pos = lt + 1;
      continue;
    }
    if (name_end < html.size() && !is_space(html[name_end]) && html[name_end] != '>' && html[name_end] != '/') {
      pos = lt + 1;  // another element whose name merely starts the same way
      continue;
    }
    const std::size_t gt = tag_end(html, name_end);
    if (gt == std::string_view::npos) break;
    const std::string_view attributes = html.substr(name_end, gt - name_end);
    const std::size_t close = ifind(html, script ? "</script" : "</style", gt + 1);
    if (close == std::string_view::npos) break;
    // The text is taken byte for byte, including line breaks and indentation, because any change
    // to it changes the hash.
    const std::string_view content = html.substr(gt + 1, close - gt - 1);
    if (!(script && has_src_attribute(attributes))) {
      const auto digest = sha.digest(content);
      hashes.push_back({script, "'sha256-" + base64(digest.data(), digest.size()) + "'"});
    }
    // Resumes just after the "<" of the end tag, so markup inside the block's text is never
    // scanned as tags.
    pos = close + 1;
  }
  return hashes;
}

}  // namespace kelmora::embed
