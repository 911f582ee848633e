// An SVG document read as far as a simple reading can tell whether an XML
// parser will take it: strict UTF-8 throughout, only the characters XML 1.0
// allows, one root element with every tag closed in order, quoted
// attributes, known entities; and no number gone wrong ("nan", "inf")
// anywhere outside the texts that come from the command line: the title,
// the value axis' title and the legend's entries; and where its elements
// lie on the page, for the tests that keep them apart.
// Shared by the unit tests and the fuzz target of the picture.
#ifndef WAVLIFT_TESTS_SVG_CHECK_H
#define WAVLIFT_TESTS_SVG_CHECK_H

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace svgcheck {

// Decodes the code point at doc[*pos], moving past it; false for anything
// that is not strict UTF-8. Written apart from the code under test: the
// value first, then overlong, surrogate and range checks on the value.
inline bool nextCodePoint(const std::string& doc, size_t* pos, unsigned long* cp) {
  const unsigned char lead = static_cast<unsigned char>(doc[*pos]);
  size_t length;
  unsigned long value, least;
  if (lead < 0x80) {
    *cp = lead;
    ++*pos;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return false;
  }
  if (*pos + length > doc.size()) return false;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(doc[*pos + i]);
    if ((c & 0xC0) != 0x80) return false;
    value = value << 6 | (c & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  *cp = value;
  *pos += length;
  return true;
}

inline bool xmlChar(unsigned long c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

inline bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline bool digit(char c) { return c >= '0' && c <= '9'; }

inline bool nameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

inline bool nameChar(char c) { return nameStart(c) || digit(c) || c == '-' || c == '.'; }

// An entity or character reference at doc[pos] == '&'; moves past it.
inline bool reference(const std::string& doc, size_t* pos) {
  const size_t end = doc.find(';', *pos);
  if (end == std::string::npos) return false;
  const std::string name = doc.substr(*pos + 1, end - *pos - 1);
  *pos = end + 1;
  if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos")
    return true;
  if (name.size() < 2 || name[0] != '#') return false;
  const bool hex = name[1] == 'x';
  const std::string digits = name.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 8) return false;
  for (char c : digits)
    if (!(digit(c) || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))))) return false;
  return xmlChar(std::stoul(digits, nullptr, hex ? 16 : 10));
}

inline bool fail(std::string* why, const std::string& what, size_t pos) {
  *why = what + " at byte " + std::to_string(pos);
  return false;
}

inline bool wellFormed(const std::string& doc, std::string* why) {
  for (size_t pos = 0; pos < doc.size();) {
    const size_t at = pos;
    unsigned long cp;
    if (!nextCodePoint(doc, &pos, &cp)) return fail(why, "not UTF-8", at);
    if (!xmlChar(cp)) return fail(why, "a character XML does not allow", at);
  }
  const std::string prolog = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  if (doc.compare(0, prolog.size(), prolog) != 0) return fail(why, "no XML declaration", 0);
  std::vector<std::string> open;
  bool rootDone = false;
  size_t pos = prolog.size();
  while (pos < doc.size()) {
    const char c = doc[pos];
    if (c == '&') {
      const size_t at = pos;
      if (open.empty() || !reference(doc, &pos)) return fail(why, "a stray '&'", at);
      continue;
    }
    if (c != '<') {
      if (open.empty() && !space(c)) return fail(why, "text outside the root element", pos);
      ++pos;
      continue;
    }
    const size_t tag = pos++;
    const bool closing = pos < doc.size() && doc[pos] == '/';
    if (closing) ++pos;
    if (pos >= doc.size() || !nameStart(doc[pos])) return fail(why, "a bad tag", tag);
    const size_t nameAt = pos;
    while (pos < doc.size() && nameChar(doc[pos])) ++pos;
    const std::string name = doc.substr(nameAt, pos - nameAt);
    if (closing) {
      while (pos < doc.size() && space(doc[pos])) ++pos;
      if (pos >= doc.size() || doc[pos] != '>') return fail(why, "an unended closing tag", tag);
      ++pos;
      if (open.empty() || open.back() != name) return fail(why, "</" + name + "> unmatched", tag);
      open.pop_back();
      if (open.empty()) rootDone = true;
      continue;
    }
    if (rootDone && open.empty()) return fail(why, "a second root element", tag);
    std::vector<std::string> attributes;
    for (;;) {
      const size_t before = pos;
      while (pos < doc.size() && space(doc[pos])) ++pos;
      if (pos >= doc.size()) return fail(why, "an unended tag", tag);
      if (doc[pos] == '>' || doc.compare(pos, 2, "/>") == 0) break;
      if (pos == before || !nameStart(doc[pos])) return fail(why, "a bad attribute", pos);
      const size_t attrAt = pos;
      while (pos < doc.size() && nameChar(doc[pos])) ++pos;
      const std::string attribute = doc.substr(attrAt, pos - attrAt);
      for (const std::string& seen : attributes)
        if (seen == attribute) return fail(why, "a repeated attribute", attrAt);
      attributes.push_back(attribute);
      if (pos + 1 >= doc.size() || doc[pos] != '=' || (doc[pos + 1] != '"' && doc[pos + 1] != '\''))
        return fail(why, "an attribute without a quoted value", attrAt);
      const char quote = doc[pos + 1];
      pos += 2;
      while (pos < doc.size() && doc[pos] != quote) {
        if (doc[pos] == '<') return fail(why, "a '<' in an attribute", pos);
        if (doc[pos] == '&') {
          const size_t at = pos;
          if (!reference(doc, &pos)) return fail(why, "a stray '&' in an attribute", at);
        } else {
          ++pos;
        }
      }
      if (pos >= doc.size()) return fail(why, "an unended attribute", attrAt);
      ++pos;
    }
    if (doc[pos] == '/') {
      pos += 2;
      if (open.empty()) rootDone = true;
    } else {
      ++pos;
      open.push_back(name);
    }
  }
  if (!rootDone) return fail(why, "no complete root element", doc.size());
  return true;
}

// Where the content of the first <text class="NAME" ...> element begins and
// ends; npos for both when there is none.
inline std::pair<size_t, size_t> contentOfClass(const std::string& doc, const std::string& name) {
  const size_t none = std::string::npos;
  const size_t start = doc.find("<text class=\"" + name + "\"");
  if (start == none) return {none, none};
  const size_t open = doc.find('>', start);
  if (open == none) return {none, none};
  const size_t close = doc.find("</text>", open);
  if (close == none) return {none, none};
  return {open + 1, close};
}

// That content, entities left as they are; empty when there is none.
inline std::string textOfClass(const std::string& doc, const std::string& name) {
  const std::pair<size_t, size_t> at = contentOfClass(doc, name);
  return at.first == std::string::npos ? "" : doc.substr(at.first, at.second - at.first);
}

// An element as the picture writes it: its start tag and the text up to its
// end, entities left as they are (empty for an element that ends itself).
struct Element {
  std::string tag;
  std::string text;
};

// Every element with class="NAME", in the document's order.
inline std::vector<Element> elementsOfClass(const std::string& doc, const std::string& name) {
  std::vector<Element> out;
  const std::string needle = "class=\"" + name + "\"";
  for (size_t at = doc.find(needle); at != std::string::npos; at = doc.find(needle, at + 1)) {
    const size_t start = doc.rfind('<', at), end = doc.find('>', at);
    if (start == std::string::npos || end == std::string::npos) break;
    Element e{doc.substr(start, end + 1 - start), ""};
    if (doc[end - 1] != '/') {
      const size_t close = doc.find("</", end);
      if (close != std::string::npos) e.text = doc.substr(end + 1, close - end - 1);
    }
    out.push_back(e);
  }
  return out;
}

// The value of an attribute of an element's start tag; empty without it.
inline std::string attribute(const Element& e, const std::string& name) {
  const std::string needle = " " + name + "=\"";
  const size_t at = e.tag.find(needle);
  if (at == std::string::npos) return "";
  const size_t from = at + needle.size();
  return e.tag.substr(from, e.tag.find('"', from) - from);
}

// Where an element lies on the page, as its attributes place it.
struct Box {
  double left, top, right, bottom;
};

// Whether two boxes share any of the page; boxes that only touch do not.
inline bool overlaps(const Box& a, const Box& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// An attribute as a number; otherwise without it.
inline double number(const Element& e, const std::string& name, double otherwise = 0) {
  const std::string value = attribute(e, name);
  return value.empty() ? otherwise : std::strtod(value.c_str(), nullptr);
}

// The characters of an element's text, an entity counting as one.
inline size_t characters(const std::string& text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '&') {
      const size_t end = text.find(';', i);
      if (end != std::string::npos) i = end;
    }
    count += (c & 0xC0) != 0x80;
  }
  return count;
}

// The box of a rect, of a line (with half its stroke around it) or of a
// text: a text's reaches from an em above its baseline to a third of one
// below it, and ems wide for each character, placed as its text-anchor
// says, in its own font size or else the document's 13. A full em a
// character is wider than any sans-serif face draws Latin letters, and as
// wide as CJK. Transforms are not read.
inline Box boxOf(const Element& e, double ems = 1.0) {
  if (e.tag.compare(0, 5, "<rect") == 0) {
    const double x = number(e, "x"), y = number(e, "y");
    return {x, y, x + number(e, "width"), y + number(e, "height")};
  }
  if (e.tag.compare(0, 5, "<line") == 0) {
    const double half = number(e, "stroke-width", 1) / 2;
    const double x1 = number(e, "x1"), x2 = number(e, "x2"), y1 = number(e, "y1"),
                 y2 = number(e, "y2");
    return {std::min(x1, x2) - half, std::min(y1, y2) - half, std::max(x1, x2) + half,
            std::max(y1, y2) + half};
  }
  const double size = number(e, "font-size", 13), x = number(e, "x"), y = number(e, "y");
  const double width = static_cast<double>(characters(e.text)) * ems * size;
  const std::string anchor = attribute(e, "text-anchor");
  const double left = anchor == "middle" ? x - width / 2 : anchor == "end" ? x - width : x;
  return {left, y - size, left + width, y + size / 3};
}

// Elements with class="NAME".
inline size_t countClass(const std::string& doc, const std::string& name) {
  size_t count = 0;
  const std::string needle = "class=\"" + name + "\"";
  for (size_t at = doc.find(needle); at != std::string::npos; at = doc.find(needle, at + 1))
    ++count;
  return count;
}

// A number gone wrong: printf writes inf, nan, -nan (or INF, NAN).
inline bool numbersFinite(const std::string& doc, std::string* why) {
  // Blanked, not cut out, so that a place in it is a place in the document.
  std::string rest = doc;
  for (const char* name : {"title", "ytitle", "entry"}) {
    const std::string start = std::string("<text class=\"") + name + "\"";
    for (size_t at = doc.find(start); at != std::string::npos; at = doc.find(start, at + 1)) {
      const size_t open = doc.find('>', at), close = doc.find("</text>", at);
      if (open == std::string::npos || close == std::string::npos || close < open) break;
      rest.replace(open + 1, close - open - 1, close - open - 1, ' ');
    }
  }
  for (char& c : rest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* word : {"nan", "inf"}) {
    const size_t at = rest.find(word);
    if (at != std::string::npos)
      return fail(
          why,
          std::string("\"") + word + "\" in \"" + rest.substr(at < 40 ? 0 : at - 40, 80) + "\"",
          at);
  }
  return true;
}

}  // namespace svgcheck

#endif
