// A small JSON reader, made for the scan-link device file. It keeps the text and
// records where each value lies; lookups return a value's text as written (a string
// without its quotes, escapes not decoded). Whitespace between tokens is JSON's:
// space, tab, line feed, carriage return. Diagnostics go, a line each, to the log
// the caller gives (its own product's log).
#pragma once
#include <cstddef>
#include <memory>
#include <vector>

class mJSONParser {
public:
  enum Type { TYPE_ARRAY = 1, TYPE_OBJECT = 2, TYPE_STRING = 3, TYPE_BOOL = 4, TYPE_NUMBER = 5,
              TYPE_NULL = 6, TYPE_ROOT = 7 };
  // Nesting and scalar length limits: deeper or longer input fails to load.
  static constexpr int kMaxDepth = 64;
  static constexpr size_t kMaxValueLength = 4096;  // bytes

  // Takes one diagnostic line, without its line end.
  using LogLine = void (*)(const char *line);

  explicit mJSONParser(LogLine logLine = nullptr) : log(logLine) {}
  // One formatted line to `log` (none when it is null).
  static void Write(LogLine log, const char *format, ...) __attribute__((format(printf, 2, 3)));
  virtual ~mJSONParser();
  mJSONParser(const mJSONParser &) = delete;
  mJSONParser &operator=(const mJSONParser &) = delete;

  // False for an empty text (errorOffset untouched) or a text that does not
  // parse (errorOffset = where parsing stopped); on success errorOffset = 0.
  bool Load(const char *text, long *errorOffset);
  // Path: keys joined by ".", an element chosen by "key[n]". The value text
  // stays owned by the reader until the next lookup or Unload.
  bool GetKeyValue(const char *path, char **value, int *type);
  void Unload();

private:
  static constexpr int kNone = -1;  // no node
  struct Property {
    int next = kNone;   // next sibling
    int child = kNone;  // first child
    int type = 0;       // Type
    size_t keyPos = 0, keyLen = 0;      // quotes included
    size_t valuePos = 0, valueLen = 0;  // a string's quotes included
  };

  int NewNode(int type);
  void SkipSpaces();
  bool AtEnd() const { return pos >= length; }
  bool ParseValue(int node, int depth);
  bool ParseObject(int node, int depth);
  bool ParseArray(int node, int depth);
  // An object or an array: its name in the log, its closing character, and
  // whether each member carries a key.
  struct Container {
    Container(const char *containerName, char closing, bool withKeys, const char *closingMessage)
        : name(containerName), close(closing), keyed(withKeys), closeMessage(closingMessage) {}
    const char *name;          // named in the log
    char close;                // the closing character
    bool keyed;                // each member has a key
    const char *closeMessage;  // the log's text for a missing close
  };
  bool ParseMembers(int node, int depth, int type, const Container &c);
  bool ParseKey(const Container &c, size_t *keyPos, size_t *keyLen);
  bool SkipToMore(const Container &c);
  bool ParseString();
  bool ParseNumber();
  bool ParseWord(const char *word, const char *const *messages);
  const Property *FindChild(int first, const char *component, size_t componentLen) const;

  std::unique_ptr<char[]> text;       // the loaded text, NUL-ended
  std::unique_ptr<char[]> lastValue;  // the last lookup's value text
  size_t pos = 0;                     // the parser's offset in text, bytes
  size_t length = 0;                  // bytes of text
  std::vector<Property> nodes;  // nodes[0] is the root
  LogLine log = nullptr;        // where diagnostics go; none when null
};
