// Template file of the mark-sheet correction: keys found by plain text search,
// every value a decimal integer between double quotes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/PMDebug.h"
#include "PrivateFile.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "geometry/GeoBlock.h"
#include "geometry/OMR.h"

namespace {

constexpr uint64_t kMaxFile = 1u << 20;  // larger files are read up to here
constexpr size_t kValueRoom = 40;        // opening quote, value, terminating zero

// Decimal value with leading spaces and a sign; digits beyond int32 saturate.
int32_t toInt(const char *s) {
  while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v' || *s == '\f') ++s;
  bool neg = false;
  if (*s == '+' || *s == '-') neg = *s++ == '-';
  int64_t v = 0;
  // The cap at 2^31 keeps v * 10 within int64 and still lets a negative value reach -2147483648; a
  // positive one is cut to 2147483647 at the end.
  for (; *s >= '0' && *s <= '9'; ++s) v = v * 10 + (*s - '0') > 0x80000000LL ? 0x80000000LL : v * 10 + (*s - '0');
  if (neg) return int32_t(-v);
  return int32_t(v > 0x7FFFFFFF ? 0x7FFFFFFF : v);
}

// One search cursor over the zero-terminated file text.
class Reader {
 public:
  explicit Reader(const char *text) : at_(text) {}
  const char *at() const { return at_; }
  void Seek(const char *p) { at_ = p; }
  // Moves past the next occurrence of key; false when there is none.
  bool Find(const char *key) {
    // A failed search leaves the cursor where it was, so another key can be tried from the same
    // place.
    const char *p = std::strstr(at_, key);
    if (!p) return false;
    at_ = p + std::strlen(key);
    return true;
  }
  // The quoted value after the key just found; a key searched without its
  // closing quote (bare) has that quote skipped first. False when a quote is
  // missing or the value is too long for its buffer.
  bool Value(int32_t *out, bool bare) {
    // After the bare key x0 the cursor stands on the quote that closes the key. Unskipped, that
    // quote would count as the opening one and the colon would be read as the value.
    if (bare && *at_ == '"') ++at_;
    const char *open = std::strchr(at_, '"');
    if (!open) return false;
    const char *close = std::strchr(open + 1, '"');
    if (!close || size_t(close - open - 1) > kValueRoom - 2) return false;  // at most 38 characters
    char buf[kValueRoom];
    std::memcpy(buf, open + 1, size_t(close - open - 1));
    buf[close - open - 1] = '\0';
    *out = toInt(buf);
    at_ = close + 1;
    return true;
  }
  // The last character of the key shows whether its closing quote was part of the search; a key
  // ending in a colon or a quote needs no skip.
  bool KeyValue(const char *key, int32_t *out) {
    const char last = key[std::strlen(key) - 1];
    return Find(key) && Value(out, last != ':' && last != '"');
  }
  // Past the next "}"; true when a "," follows it directly.
  bool NextAfterBrace() {
    const char *p = std::strchr(at_, '}');
    if (!p) return false;
    // The comma has to touch the brace: a space or line break between them ends the list.
    // omrWriteTemplate writes the two together for this reason.
    at_ = p + 1;
    return *at_ == ',';
  }

 private:
  const char *at_;
};

template <typename T>
T *record() {
  // One fixed size serves the three list types, so T must fit in 40 bytes. The zero fill leaves
  // the links null, which makes a record fit for the list before its values are read.
  return static_cast<T *>(AllocateMemory(nullptr, 40, PM_ALLOC_ZERO));
}

void orderBox(int32_t *x0, int32_t *y0, int32_t *x1, int32_t *y1) {
  if (*x1 < *x0) std::swap(*x0, *x1);
  if (*y1 < *y0) std::swap(*y0, *y1);
}

// The file as zero-terminated text, at most kMaxFile bytes of it.
long readText(const char *path, GeoBlock<char> *text) {
  // A named file only: nothing from the working directory, and no pipe or
  // device whose opening or reading could wait.
  if (!path || path[0] != '/') return ERR_FILEACCESS;
  // The descriptor is opened first and its type checked afterwards, so the check and the reading
  // concern the same file.
  const int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ERR_FILEACCESS;
  struct stat st;
  FILE *f = nullptr;
  // Until fdopen succeeds the descriptor has to be closed directly; from then on fclose closes it
  // along with the stream.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !(f = fdopen(fd, "r"))) {
    close(fd);
    return ERR_FILEACCESS;
  }
  const uint64_t size = uint64_t(st.st_size) < kMaxFile ? uint64_t(st.st_size) : kMaxFile;
  text->reset(static_cast<char *>(AllocateMemory64(nullptr, size + 1, PM_ALLOC_ZERO)));
  if (!*text) {
    std::fclose(f);
    return ERR_LOWMEMORY;
  }
  // Fewer bytes than size may arrive, so the zero goes after what was really read; the extra byte
  // allocated above leaves room for it.
  const size_t got = std::fread(text->get(), 1, size, f);
  text->get()[got] = '\0';
  std::fclose(f);
  return 0;
}

}  // namespace

// Frees marks with their positions, and pick points. Null lists are fine, and so are half-read
// ones, because records are linked in before their values are parsed. The next pointer is fetched
// before its record is freed.
void omrFreeTemplateLists(OmrMark *marks, OmrPickPoint *picks) {
  while (marks) {
    for (OmrMarkPos *p = marks->first; p;) {
      OmrMarkPos *n = p->next;
      FreeMemory(p);
      p = n;
    }
    OmrMark *n = marks->next;
    FreeMemory(marks);
    marks = n;
  }
  while (picks) {
    OmrPickPoint *n = picks->next;
    FreeMemory(picks);
    picks = n;
  }
}

// Reads four sections in turn: pick points, full size, marks and sort points. Marks or picks are
// handed out only if both head and tail pointers are given; otherwise their objects are still
// walked for the smallest number and the position count. A section that is absent is no error, but
// a broken value in the picks, marks or sort points discards the lists and returns -1. On success
// the caller owns what it asked for; width and height may already be set when a later section
// fails.
long omrReadTemplate(const char *path, int32_t *pWidth, int32_t *pHeight, OmrMark **ppMarks, OmrMark **ppMarkTail,
                     OmrPickPoint **ppPicks, OmrPickPoint **ppPickTail, OmrPoint **ppSort, int32_t *pSortCount,
                     int32_t *pSmallestNumber) {
  GeoBlock<char> text;
  const long err = readText(path, &text);
  if (err) return err;
  const char *all = text.get();
  const bool wantPicks = ppPicks && ppPickTail, wantMarks = ppMarks && ppMarkTail;
  OmrPickPoint *picks = nullptr, *pickTail = nullptr;
  OmrMark *marks = nullptr, *markTail = nullptr;
  bool failed = false, memory = false;
  int32_t smallest = 0;

  Reader r(all);
  if (r.Find("pick point")) {
    for (;;) {
      if (!r.Find("x0\":")) {
        failed = true;
        break;
      }
      // Steps back over the four characters just matched, so that KeyValue can find the same key
      // again and read its value.
      r.Seek(r.at() - 4);
      OmrPickPoint scratch{};
      OmrPickPoint *pp = &scratch;
      if (wantPicks) {
        if (!(pp = record<OmrPickPoint>())) {
          memory = true;
          break;
        }
        (pickTail ? pickTail->next : picks) = pp;
        pickTail = pp;
        if (!r.KeyValue("x0\":", &pp->x0) || !r.KeyValue("y0\":", &pp->y0) || !r.KeyValue("x1\":", &pp->x1) ||
            !r.KeyValue("y1\":", &pp->y1) || !r.KeyValue("x\":", &pp->x) || !r.KeyValue("y\":", &pp->y)) {
          failed = true;
          break;
        }
      }
      if (!r.KeyValue("number\":", &pp->number)) {
        failed = true;
        break;
      }
      // Zero stands for no number yet: 300, 120, 250 leave 120. OMRCorrect passes the result on as
      // the least mark area, and 0 makes omrFilterMarks judge by the areas themselves.
      if (smallest == 0 || pp->number < smallest) smallest = pp->number;
      if (!r.NextAfterBrace()) break;
    }
  }
  // Each section is searched from the start of the text, so its heading may stand before or after
  // the others.
  r.Seek(all);
  if (!failed && !memory && r.Find("full size")) {
    int32_t v;
    // A missing size leaves the caller's variables alone; OMRCorrect presets them to 0 and rejects
    // that.
    if (r.KeyValue("width\":", &v)) {
      if (pWidth) *pWidth = v;
      if (r.KeyValue("height\":", &v) && pHeight) *pHeight = v;
    }
  }
  int32_t positions = 0;
  bool haveMark = false;
  r.Seek(all);
  if (!failed && !memory && r.Find("mark")) {
    haveMark = true;
    while (!failed && !memory && r.Find("range")) {
      OmrMark scratch{};
      OmrMark *m = &scratch;
      if (wantMarks) {
        if (!(m = record<OmrMark>())) {
          memory = true;
          break;
        }
        (markTail ? markTail->next : marks) = m;
        markTail = m;
        if (!r.KeyValue("x0", &m->x0) || !r.KeyValue("y0", &m->y0) || !r.KeyValue("x1", &m->x1) ||
            !r.KeyValue("y1", &m->y1)) {
          failed = true;
          break;
        }
        // Sorting the corners here means later code can rely on x0 <= x1 and y0 <= y1, whichever
        // way the file gives them.
        orderBox(&m->x0, &m->y0, &m->x1, &m->y1);
      }
      OmrMarkPos *posTail = nullptr;
      bool nextMark = false;
      for (;;) {
        if (!r.Find("pos")) break;
        OmrMarkPos pscratch{};
        OmrMarkPos *p = &pscratch;
        if (wantMarks) {
          if (!(p = record<OmrMarkPos>())) {
            memory = true;
            break;
          }
          (posTail ? posTail->next : m->first) = p;
          posTail = p;
          if (!r.KeyValue("x0", &p->x0) || !r.KeyValue("y0", &p->y0) || !r.KeyValue("x1", &p->x1) ||
              !r.KeyValue("y1", &p->y1) || !r.KeyValue("centre x", &p->centreX) ||
              !r.KeyValue("centre y", &p->centreY)) {
            failed = true;
            break;
          }
          orderBox(&p->x0, &p->y0, &p->x1, &p->y1);
        }
        ++positions;
        // A comma after the brace of a position announces another position. Without one, the next
        // brace is the one that closes the mark, and a comma behind that announces another mark.
        if (r.NextAfterBrace()) continue;
        nextMark = r.NextAfterBrace();
        break;
      }
      if (!nextMark) break;
    }
  }
  OmrPoint *sort = nullptr;
  int32_t sortCount = 0;
  r.Seek(all);
  if (!failed && !memory && haveMark && positions > 0 && r.Find("sort")) {
    // The position count fixes the room, with four places to spare. Entries beyond it are still
    // parsed but not stored.
    const int32_t room = positions + 4;
    sort = static_cast<OmrPoint *>(AllocateMemory64(nullptr, uint64_t(room) * sizeof(OmrPoint), PM_ALLOC_ZERO));
    if (!sort) memory = true;
    while (sort) {
      int32_t x, y;
      // The x key is searched with both quotes, so the value follows directly; y is searched bare
      // and has its closing quote skipped by Value.
      if (!r.KeyValue("\"x\"", &x) || !r.Find("y") || !r.Value(&y, true)) {
        failed = true;
        break;
      }
      if (sortCount < room) sort[sortCount++] = {x, y};
      if (!r.NextAfterBrace()) break;
    }
  }
  // Nothing half-read leaves the function: the lists are freed, and the sort outputs are set to
  // null and 0 so the caller holds no stale pointer.
  if (failed || memory) {
    omrFreeTemplateLists(marks, picks);
    FreeMemory(sort);
    if (ppSort) *ppSort = nullptr;
    if (pSortCount) *pSortCount = 0;
    return memory ? ERR_LOWMEMORY : -1;
  }
  if (wantPicks) *ppPicks = picks, *ppPickTail = pickTail;
  if (wantMarks) *ppMarks = marks, *ppMarkTail = markTail;
  if (ppSort) *ppSort = sort;
  else FreeMemory(sort);
  if (pSortCount) *pSortCount = sortCount;
  if (pSmallestNumber) *pSmallestNumber = smallest;
  return 0;
}

// Writes the text in the form omrReadTemplate searches for, with quoted integers and the comma
// right behind a closing brace. The sort points are written only when there are marks, matching
// the reader, which needs a position before it looks for them. Box corners are put in order in the
// caller's own lists, so marks must be writable.
long omrWriteTemplate(const char *path, int32_t width, int32_t height, OmrMark *marks, OmrPickPoint *picks,
                      const OmrPoint *sort, int32_t sortCount) {
  if (!path || !*path) return ERR_FILEACCESS;
  // A new private file: an existing name or a link in its place is refused.
  std::string refused;
  const int fd = OpenPrivateFile(path, WriteStart::kNew, &refused);
  if (fd < 0) {
    MDBG(0x80000001, "", "", "[%s:%d] %s \"%s\" is refused: %s\n", PM_SOURCE_FILE, __LINE__, __func__, path,
         refused.c_str());
    return ERR_FILEACCESS;
  }
  FILE *f = fdopen(fd, "w");
  if (!f) {
    // No stream has taken over the descriptor, so it must be closed here.
    close(fd);
    return ERR_FILEACCESS;
  }
  std::fputs("[\n{\n", f);
  if (picks) {
    std::fputs("\"pick point\":\n[\n", f);
    for (OmrPickPoint *p = picks; p; p = p->next) {
      // The brace that ends a record is written when the next one begins, so the last record gets
      // its brace after the loop and no comma.
      if (p != picks) std::fputs("},\n", f);
      std::fprintf(f, "{\n\"x0\":\"%d\",\n\"y0\":\"%d\",\n\"x1\":\"%d\",\n\"y1\":\"%d\",\n\"x\":\"%d\",\n\"y\":\"%d\",\n"
                      "\"number\":\"%d\"\n", p->x0, p->y0, p->x1, p->y1, p->x, p->y, p->number);
    }
    std::fputs("}\n", f);
    if (marks) std::fputs("],\n", f);
  }
  std::fprintf(f, "\"full size\":\n[\n{\n\"width\":\"%d\",\n\"height\":\"%d\"\n}\n", width, height);
  if (marks) {
    std::fputs("],\n\"mark\":\n[\n", f);
    for (OmrMark *m = marks; m; m = m->next) {
      if (m != marks) std::fputs("},\n", f);
      orderBox(&m->x0, &m->y0, &m->x1, &m->y1);
      std::fprintf(f, "{\n\"range\":\n{\n\"x0\":\"%d\",\n\"y0\":\"%d\",\n\"x1\":\"%d\",\n\"y1\":\"%d\"\n}", m->x0, m->y0,
                   m->x1, m->y1);
      // Here the comma comes first, since a mark may have no positions and its range then stands
      // alone.
      for (OmrMarkPos *p = m->first; p; p = p->next) {
        orderBox(&p->x0, &p->y0, &p->x1, &p->y1);
        std::fprintf(f, ",\n\"pos\":\n{\n\"x0\":\"%d\",\n\"y0\":\"%d\",\n\"x1\":\"%d\",\n\"y1\":\"%d\",\n"
                        "\"centre x\":\"%d\",\n\"centre y\":\"%d\"\n}", p->x0, p->y0, p->x1, p->y1, p->centreX,
                     p->centreY);
      }
    }
    std::fputs("}\n],\n", f);
    if (sort && sortCount > 0) {
      std::fputs("]\n},\n{\n\"sort\":[\n", f);
      for (int32_t i = 0; i < sortCount; ++i)
        std::fprintf(f, i + 1 < sortCount ? "{\"x\":\"%d\",\"y\":\"%d\"},\n" : "{\"x\":\"%d\",\"y\":\"%d\"}\n",
                     sort[i].x, sort[i].y);
    }
  }
  std::fputs("]\n}\n]\n", f);
  // Buffered text may reach the disk only at this point, so a failed close is reported as a failed
  // write.
  return std::fclose(f) == 0 ? 0 : ERR_FILEACCESS;
}
