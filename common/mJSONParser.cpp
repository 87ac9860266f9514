/*
 * Load copies a JSON text and parses it by recursive descent into a flat vector of nodes, which
 * hold offsets into that copy and link to one another by index through child and next. ParseValue
 * picks a parser by the first character, and ParseMembers serves objects and arrays alike. The
 * parsers share pos: it moves past what was accepted, and on failure, as false travels up, it is
 * the offset Load reports. GetKeyValue then follows the links along a dotted path and copies the
 * value out. It needs a successful Load first, since a failed one leaves no nodes.
 */
#include "mJSONParser.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

mJSONParser::~mJSONParser() { Unload(); }

// Without a log the call does nothing; a line longer than 511 characters is cut to fit the buffer.
void mJSONParser::Write(LogLine log, const char *format, ...) {
  if (!log) return;
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  log(line);
}

// Also frees lastValue, so a pointer that GetKeyValue handed out is dead after this, and after
// Load, which begins here.
void mJSONParser::Unload() {
  nodes.clear();
  nodes.shrink_to_fit();
  text.reset();
  lastValue.reset();
  pos = 0;
  length = 0;
}

// Returns an index, not a reference: push_back may move the whole vector, so the parsers reach a
// node through nodes[...] each time.
int mJSONParser::NewNode(int type) {
  Property p;
  p.type = type;
  nodes.push_back(p);
  return int(nodes.size() - 1);
}

void mJSONParser::SkipSpaces() {
  // JSON's whitespace: files written by editors and tools indent with tabs or end lines with CR LF.
  while (pos < length && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r')) ++pos;
}

bool mJSONParser::Load(const char *src, long *errorOffset) {
  Unload();
  // The former document is gone by now, even when the new text is null or empty; in that case
  // *errorOffset is left as it was.
  if (!src || !*src) return false;
  length = strlen(src);
  text.reset(new char[length + 1]);
  memcpy(text.get(), src, length + 1);
  NewNode(TYPE_ROOT);

  bool ok = false;
  SkipSpaces();
  if (AtEnd()) {
    Write(log, "Deserialize: we ran out of data...");
  } else if (text[pos] != '{' && text[pos] != '[') {
    Write(log, "Deserialize: bad token...");
  } else {
    int top = NewNode(0);
    nodes[0].child = top;
    if (ParseValue(top, 1)) {
      // Nothing but whitespace may follow the top value: "{} x" parses the object, then fails with
      // offset 3.
      SkipSpaces();
      ok = AtEnd();
    }
  }
  if (!ok) {
    long at = long(pos);
    Write(log, "Load: we found error...offset = %ld", at);
    if (errorOffset) *errorOffset = at;
    // A half-built tree answers no lookups.
    nodes.clear();
    return false;
  }
  if (errorOffset) *errorOffset = 0;
  return true;
}

// Needs pos on a character inside the text. Fills in the node's type and the range of its text,
// and on success leaves pos just behind the value.
bool mJSONParser::ParseValue(int node, int depth) {
  const size_t start = pos;
  nodes[node].valuePos = start;
  bool ok = false;
  const char c = text[pos];
  // A single quote or a backslash is sent to ParseString just to be refused there, with its
  // message about the opening quote.
  if (c == '"' || c == '\'' || c == '\\') {
    nodes[node].type = TYPE_STRING;
    ok = ParseString();
  } else if (c == '-' || IsDigit(c)) {
    nodes[node].type = TYPE_NUMBER;
    ok = ParseNumber();
  } else if (c == '[' || c == '{') {
    // The top value has depth 1. The limit bounds the recursion, so hostile nesting cannot exhaust
    // the stack.
    if (depth > kMaxDepth) {
      Write(log, "ParseValue: nested too deeply...");
      return false;
    }
    ok = c == '[' ? ParseArray(node, depth) : ParseObject(node, depth);
  } else if (c == 'f') {
    static const char *const kMsgs[] = {
        "ParseValue: it ain't fAlse...", "ParseValue: it ain't faLse...",
        "ParseValue: it ain't falSe...", "ParseValue: it ain't falsE..."};
    nodes[node].type = TYPE_BOOL;
    ok = ParseWord("false", kMsgs);
  } else if (c == 't') {
    static const char *const kMsgs[] = {"ParseValue: it ain't tRue...",
                                        "ParseValue: it ain't trUe...",
                                        "ParseValue: it ain't truE..."};
    nodes[node].type = TYPE_BOOL;
    ok = ParseWord("true", kMsgs);
  } else if (c == 'n') {
    static const char *const kMsgs[] = {"ParseValue: it ain't NULL...",
                                        "ParseValue: it ain't NULL...",
                                        "ParseValue: it ain't NULL..."};
    nodes[node].type = TYPE_NULL;
    ok = ParseWord("null", kMsgs);
  } else {
    Write(log, "ParseValue: unexpected token");
  }
  if (!ok) return false;
  // The length covers a string's two quotes, hence the + 2 in the limit below; containers and
  // words have no limit. A value that is too long puts pos back, so the error offset names its
  // start.
  nodes[node].valueLen = pos - start;
  int t = nodes[node].type;
  if ((t == TYPE_STRING || t == TYPE_NUMBER) && nodes[node].valueLen > kMaxValueLength + 2) {
    Write(log, "ParseValue: value too long...");
    pos = start;
    return false;
  }
  return true;
}

bool mJSONParser::ParseWord(const char *word, const char *const *messages) {
  // The first letter chose the word; a word ends after its last letter.
  for (size_t i = 1; word[i]; ++i) {
    // Message i - 1 belongs to letter i: "fals}" fails at i = 4, logs the fourth message and
    // leaves pos on the brace.
    if (pos + i >= length || text[pos + i] != word[i]) {
      Write(log, "%s", messages[i - 1]);
      pos += i;
      return false;
    }
  }
  pos += strlen(word);
  return true;
}

bool mJSONParser::ParseObject(int node, int depth) {
  static const Container kObject("ParseObject", '}', true, "expected a closing curly");
  return ParseMembers(node, depth, TYPE_OBJECT, kObject);
}

bool mJSONParser::ParseArray(int node, int depth) {
  static const Container kArray("ParseArray", ']', false, "expected a closing square bracket");
  return ParseMembers(node, depth, TYPE_ARRAY, kArray);
}

// After true, text[pos] is a real character, so callers read it without a check of their own.
bool mJSONParser::SkipToMore(const Container &c) {
  SkipSpaces();
  if (!AtEnd()) return true;
  Write(log, "%s: we ran out of data...", c.name);
  return false;
}

// The key's range includes its quotes, so "VID" has length 5. On success pos is on the first
// character of the value.
bool mJSONParser::ParseKey(const Container &c, size_t *keyPos, size_t *keyLen) {
  *keyPos = pos;
  if (!ParseString()) {
    Write(log, "%s: ParseString failed...", c.name);
    return false;
  }
  *keyLen = pos - *keyPos;
  if (!SkipToMore(c)) return false;
  if (text[pos] != ':') {
    Write(log, "%s: expected a colon...", c.name);
    return false;
  }
  ++pos;
  return SkipToMore(c);
}

bool mJSONParser::ParseMembers(int node, int depth, int type, const Container &c) {
  nodes[node].type = type;
  ++pos;  // the opening '{' or '['
  if (!SkipToMore(c)) return false;
  // The one place where an empty container is accepted. After a comma the loop wants another
  // member, so "[1,]" fails in ParseValue at the bracket.
  if (text[pos] == c.close) {
    ++pos;
    return true;
  }
  int last = kNone;
  for (;;) {
    if (!SkipToMore(c)) return false;
    size_t keyPos = 0, keyLen = 0;
    if (c.keyed && !ParseKey(c, &keyPos, &keyLen)) return false;
    int child = NewNode(0);
    if (c.keyed) {
      nodes[child].keyPos = keyPos;
      nodes[child].keyLen = keyLen;
    }
    // The first member hangs from the container and later ones from their predecessor, which keeps
    // the file's order for indexed lookups.
    if (last == kNone) nodes[node].child = child; else nodes[last].next = child;
    last = child;
    if (!ParseValue(child, depth + 1)) {
      Write(log, "%s: ParseValue failed...", c.name);
      return false;
    }
    if (!SkipToMore(c)) return false;
    if (text[pos] == ',') {
      ++pos;
    } else if (text[pos] == c.close) {
      ++pos;
      return true;
    } else {
      Write(log, "%s: %s...", c.name, c.closeMessage);
      return false;
    }
  }
}

// Checks the string without decoding it: escapes stay in the text as written, so lookups compare
// and return them with their backslashes.
bool mJSONParser::ParseString() {
  if (AtEnd() || text[pos] != '"') {
    Write(log, "ParseString: expected a opening doublequote...");
    return false;
  }
  ++pos;
  for (;;) {
    if (AtEnd()) {
      Write(log, "ParseString: expected a closing quote or something...");
      return false;
    }
    // Unsigned, because UTF-8 bytes from 0x80 up would be negative in a signed char and pass for
    // control characters.
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c < 0x20) {
      Write(log, "ParseString: detected a control character...");
      return false;
    }
    if (c != '\\') {
      ++pos;
      continue;
    }
    ++pos;
    if (AtEnd()) {
      Write(log, "ParseString: expected a closing quote or something...");
      return false;
    }
    const char e = text[pos];
    // strchr also finds the terminating zero, so a zero byte has to be ruled out first.
    if (e && strchr("\"/\\bfnrt", e)) {
      ++pos;
    } else if (e == 'u') {
      static const char *const kMsgs[] = {
          "ParseString: it ain't a \\uXxxx", "ParseString: it ain't a \\uxXxx",
          "ParseString: it ain't a \\uxxXx", "ParseString: it ain't a \\uxxxX"};
      ++pos;
      for (int i = 0; i < 4; ++i, ++pos) {
        if (AtEnd() || !isxdigit(static_cast<unsigned char>(text[pos]))) {
          Write(log, "%s", kMsgs[i]);
          return false;
        }
      }
    } else {
      Write(log, "ParseString: bad escape character at (%d)...<%d>", int(pos),
                int(static_cast<unsigned char>(e)));
      return false;
    }
  }
}

bool mJSONParser::ParseNumber() {
  const size_t start = pos;
  size_t end = start;
  while (end < length && !strchr("\t\n\r ,]}", text[end])) ++end;
  // The top value is a container, so a number that runs to the end of the text means a missing
  // closing bracket.
  if (end >= length) {
    Write(log, "ParseNumber: problem with a number...");
    pos = end;
    return false;
  }
  bool exponent = false, point = false, sign = false, expDigit = false;
  bool nonZero = false, leadingZero = false, anyDigit = false;
  // One pass with flags for what came before. "-05" fails at the 5, as a zero already led; "100"
  // passes, because the 1 set nonZero before its zeros.
  for (size_t k = start; k < end; ++k) {
    const char c = text[k];
    const size_t i = k - start;
    const char prev = i ? text[k - 1] : '\0';
    const char *fault = nullptr;
    if (!strchr("0123456789+-.eE", c)) {
      fault = "ParseNumber: not a valid token in a number...";
    } else if (IsDigit(c)) {
      anyDigit = true;
      if (exponent) {
        expDigit = true;
      } else if (!point) {
        // In the integer part a zero may lead only as the first or second
        // character, and no digit may follow such a zero.
        if (c == '0' && !nonZero) {
          if (i > 1) fault = "ParseNumber: found a leading zero...";
          leadingZero = true;
        } else if (c != '0') {
          if (!nonZero && leadingZero) fault = "ParseNumber: found a leading zero...";
          nonZero = true;
        }
      }
    } else if (c == '-' && !exponent) {
      if (i != 0) fault = "ParseNumber: problem with how minus is being used...";
    } else if (c == '-' || c == '+') {
      if (!exponent || sign || expDigit) fault = "ParseNumber: bad exponent...";
      sign = true;
    } else if (c == '.') {
      if (point || !IsDigit(prev)) fault = "ParseNumber: bad decimal point...";
      point = true;
    } else {  // 'e' or 'E'
      // The character before must be a digit, so "1.e5" is refused here, while "1e" gets through
      // and fails after the loop for want of an exponent digit.
      if (exponent || !IsDigit(prev)) fault = "ParseNumber: bad exponent...";
      exponent = true;
    }
    if (fault) {
      Write(log, "%s", fault);
      pos = k;
      return false;
    }
  }
  if (exponent && !expDigit) {
    Write(log, "ParseNumber: bad exponent...");
    pos = end;
    return false;
  }
  if (!anyDigit) {
    Write(log, "ParseNumber: problem with a number...");
    pos = start;
    return false;
  }
  pos = end;
  return true;
}

const mJSONParser::Property *mJSONParser::FindChild(int first, const char *component,
                                                    size_t componentLen) const {
  // The first match wins, so of two equal keys in one object the earlier answers.
  for (int n = first; n != kNone; n = nodes[n].next) {
    const Property &p = nodes[n];
    if (p.keyLen < 2) continue;  // array elements have no key
    const size_t keyLen = p.keyLen - 2;
    // The whole key matches: the component is the key, or the key and an element index.
    const bool whole = componentLen == keyLen || (componentLen > keyLen && component[keyLen] == '[');
    if (whole && memcmp(component, &text[p.keyPos + 1], keyLen) == 0) return &p;
  }
  return nullptr;
}

// *value points into lastValue, which the parser owns: it dies with the next lookup, successful or
// not, and with Load or Unload. Dots split the path, so a key that contains one cannot be reached.
bool mJSONParser::GetKeyValue(const char *path, char **value, int *type) {
  if (!path || !*path) return false;
  lastValue.reset();
  if (nodes.empty() || nodes[0].child == kNone) return false;
  const Property &top = nodes[nodes[0].child];
  if (top.type != TYPE_OBJECT && top.type != TYPE_ARRAY) return false;

  int current = top.child;
  const Property *found = nullptr;
  const char *component = path;
  for (;;) {
    const char *dot = strchr(component, '.');
    const size_t len = dot ? size_t(dot - component) : strlen(component);
    if (current == kNone) return false;
    found = FindChild(current, component, len);
    if (!found) return false;
    const char *open = static_cast<const char *>(memchr(component, '[', len));
    if (open) {
      const char *close = static_cast<const char *>(memchr(open, ']', len - size_t(open - component)));
      // Refuses "[]" and more than four digits, so the index stays at or below 9999 and cannot
      // overflow.
      if (!close || close == open + 1 || close - open > 5) return false;
      int index = 0;
      for (const char *d = open + 1; d < close; ++d) {
        if (!IsDigit(*d)) return false;
        index = index * 10 + (*d - '0');
      }
      int element = found->child;
      while (element != kNone && index-- > 0) element = nodes[element].next;
      if (element == kNone) return false;
      found = &nodes[element];
    }
    if (!dot) break;
    // A value without members has no child, so a path that goes on past it fails at the top of the
    // loop.
    current = found->child;
    component = dot + 1;
  }

  size_t at = found->valuePos, len = found->valueLen;
  // Strings lose their quotes; other types are copied whole, so an object comes back as its JSON
  // text, braces included.
  if (found->type == TYPE_STRING && len >= 2) {
    ++at;
    len -= 2;
  }
  lastValue.reset(new char[len + 1]);
  memcpy(lastValue.get(), &text[at], len);
  lastValue[len] = '\0';
  if (value) *value = lastValue.get();
  if (type) *type = found->type;
  return true;
}
