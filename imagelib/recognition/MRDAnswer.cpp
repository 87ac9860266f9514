/*
 * Turns an answer record into readable lines for the log or a text file, and writes a glyph out as
 * C statements for a range of template sizes. A field counts as read when its flag is exactly 1;
 * otherwise the log shows a failure line followed by the candidates, while the file shows the
 * candidates in place of the failure line. Fields carry no terminator, so lengths travel with the
 * pointers down to the one helper that builds strings. Both file outputs open their target through
 * a shared helper that gives null without a debug folder; the answer writer then returns 0, the
 * glyph dump an error.
 */
#include "recognition/MRDAnswer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/PMDebug.h"
#include "core/PMDebugFile.h"
#include "core/Pixmend.h"
#include "recognition/MRDResult.h"

namespace {

// The text goes in as an argument to "%s", so a percent sign in a misread field is not taken for a
// format.
void logLine(const std::string &s) { MDBG(0x80000001, "", "", "%s", s.c_str()); }

// A null pointer or a length of 0 or less gives an empty string, so zeroed records can be printed.
std::string chars(const char *p, int32_t n) { return n > 0 && p ? std::string(p, static_cast<size_t>(n)) : ""; }

// Candidates are logged whether or not the field was valid, one line each; a null list means the
// field has none to show.
void printField(const char *text, int32_t length, uint8_t valid, const MRDAnswerList *cands, const char *is,
                const char *failed, const char *maybe) {
  logLine(valid == 1 ? is + chars(text, length) + "\n" : std::string(failed) + "\n");
  if (cands)
    for (int32_t i = 0; i < cands->count; ++i)
      logLine(maybe + chars(cands->items[i].text, cands->items[i].length) + "\n");
}

// Visa and passport records are distinct types because their optional data differ in length (16
// and 14); N is that length and is passed on when the field is printed.
template <int N>
void printFields(const MRDAnswerFieldsT<N> &a, bool passport) {
  printField(a.state, 3, a.stateValid, &a.stateCands, "First Line Country is ", "First Line Country failed",
             "First Line Country Maybe is ");
  // All parts of all names go on one line, each with a space before it: parts "AB" and "CD" give
  // "Maybe is AB CD". With no names there is no line, not even a failure.
  if (a.nameCount != 0) {
    std::string s = "First Line Name Maybe is";
    for (int32_t i = 0; i < a.nameCount; ++i)
      for (int32_t p = 0; p < a.names[i].partCount; ++p)
        s += " " + chars(a.names[i].parts[p].text, a.names[i].parts[p].length);
    logLine(s + "\n");
  }
  printField(a.docNumber, 9, a.docNumberValid, &a.docNumberCands, "Second Line Passport Number is ",
             "Second Line Passport Number failed", "Second Line Passport Number Maybe is ");
  printField(a.nationality, 3, a.nationalityValid, &a.nationalityCands, "Second Line Country is ",
             "Second Line Country failed", "Second Line Country Maybe is ");
  printField(a.birth, 6, a.birthValid, &a.birthCands, "Second Line Birth is ", "Second Line Birth failed",
             "Second Line Birth Maybe is ");
  // The sex is a single character, so its address with length 1 serves as the text, and it has no
  // candidate list.
  printField(&a.sex, 1, a.sexValid, nullptr, "Second Line Gender is ", "Second Line Gender failed", "");
  printField(a.expiry, 6, a.expiryValid, &a.expiryCands, "Second Line Expiry is ", "Second Line Expiry failed",
             "Second Line Expiry Maybe is ");
  printField(a.optional, N, a.optionalValid, &a.optionalCands, "Second Line Other Message is ",
             "Second Line Other Message failed", "Second Line Other Message Maybe is ");
  if (passport)
    for (int32_t i = 0; i < a.lineCands.count; ++i)
      logLine("Second Line All Message Maybe is " +
              chars(a.lineCands.items[i].text, a.lineCands.items[i].length) + "\n");
}

// Appends to name in the debug folder: no folder, no file; links are not followed.
FILE *openDebugFile(const char *name, const char *mode) {
  char folder[256];
  CopyDebugFolder(folder, sizeof folder);
  if (!folder[0]) return nullptr;
  // The folder is known to be non-empty here, which back() needs. "/tmp/d" and "/tmp/d/" lead to
  // the same file.
  std::string path = folder;
  if (path.back() != '/') path += '/';
  path += name;
  return PMOpenDebugStream(path.c_str(), WriteStart::kAppend, mode);
}

// Exactly one of three outcomes is written: the valid reading, the candidates on one line with a
// space after each, or the failure text. The failure text must bring its own newline, the label
// must not. Passing null for cands sends an invalid field straight to the failure text.
void writeField(FILE *f, const char *label, const char *text, int32_t n, uint8_t valid, const MRDAnswerList *cands,
                const char *failed) {
  if (valid == 1) {
    fprintf(f, "%s%s\n", label, chars(text, n).c_str());
  } else if (cands && cands->count > 0) {
    fputs(label, f);
    for (int32_t i = 0; i < cands->count; ++i)
      fprintf(f, "%s ", chars(cands->items[i].text, cands->items[i].length).c_str());
    fputc('\n', f);
  } else {
    fputs(failed, f);
  }
}

}  // namespace

// Other form codes print nothing and still give 0, because neither field set is known to hold
// their answer.
int MRDPrintAnswer(const MRDAnswer *answer) {
  if (answer->formCode == MRD_FORM_PASSPORT)
    printFields(answer->passport, true);
  else if (answer->formCode == MRD_FORM_VISA_LONG || answer->formCode == MRD_FORM_VISA_SHORT)
    printFields(answer->visa, false);
  return 0;
}

// The passport fields are read without looking at formCode, so the caller has to pass a record in
// which that part is filled.
int MRDWriteAnswerFile(const MRDAnswer *answer) {
  FILE *f = openDebugFile("AnswerOutput.txt", "a");
  if (!f) return 0;
  const MRDAnswerFieldsT<14> &a = answer->passport;
  const std::string rule(90, '-');
  fprintf(f, "%s\n-----Frist Line-----\n", rule.c_str());
  writeField(f, "1.Country is ", a.state, 3, a.stateValid, nullptr, "1.Country failed\n");
  // Unlike in the log, the parts of a name are joined without a separator and the space follows
  // the whole name: "AB" and "CD" give "ABCD ".
  if (a.nameCount != 0) {
    fputs("2.Name is ", f);
    for (int32_t i = 0; i < a.nameCount; ++i) {
      for (int32_t p = 0; p < a.names[i].partCount; ++p)
        fputs(chars(a.names[i].parts[p].text, a.names[i].parts[p].length).c_str(), f);
      fputc(' ', f);
    }
    fputc('\n', f);
  } else {
    fputs("2.Name failed\n", f);
  }
  fputs("-----Second Line-----\n", f);
  writeField(f, "1.PassportNumber is ", a.docNumber, 9, a.docNumberValid, &a.docNumberCands, "1.PassportNumber failed\n");
  writeField(f, "2.Country is ", a.nationality, 3, a.nationalityValid, nullptr, "2.Country failed\n");
  writeField(f, "3.Birth Date is ", a.birth, 6, a.birthValid, &a.birthCands, "3.Birth Date failed\n");
  writeField(f, "4.Gender is ", &a.sex, 1, a.sexValid, nullptr, "4.Gender failed\n");
  writeField(f, "5.Expiry Date is ", a.expiry, 6, a.expiryValid, &a.expiryCands, "5.Expiry Date failed\n");
  writeField(f, "6.Other Message is ", a.optional, 14, a.optionalValid, &a.optionalCands, "6.Other Message failed\n");
  fprintf(f, "%s\n", rule.c_str());
  fclose(f);
  return 0;
}

namespace {

// Writes C statements that fill one template entry: s is both the template size and the first
// subscript, c the second, and kind the prefix of the member names. xs and ys must have equal
// length, as they are read with one index.
void writePoints(FILE *f, int32_t s, int32_t c, const char *kind, const std::vector<int32_t> &xs,
                 const std::vector<int32_t> &ys) {
  const int32_t n = static_cast<int32_t>(xs.size());
  const char *t = "pTemplateDATA->pTemplateBuffer";
  fprintf(f, "%s[%d][%d].%sRoundSize = %d;\n", t, s, c, kind, n);
  // The complement within the s x s grid: 100 points at size 15 leave 225 - 100 = 125.
  fprintf(f, "%s[%d][%d].%sBoxSize = %d;\n", t, s, c, kind, s * s - n);
  // The pointers are set to NULL before the early return, so the generated code leaves an empty
  // point set with defined members.
  fprintf(f, "%s[%d][%d].%sRoundPoint = NULL;\n", t, s, c, kind);
  fprintf(f, "%s[%d][%d].%sRoundAddress = NULL;\n\n", t, s, c, kind);
  if (n <= 0) return;
  fprintf(f, "%s[%d][%d].%sRoundPoint = (PAPT_GEO_POINT *)AllocateMemory(NULL, sizeof(PAPT_GEO_POINT)*%s[%d][%d].%sRoundSize, 0);\n",
          t, s, c, kind, t, s, c, kind);
  fprintf(f, "%s[%d][%d].%sRoundAddress = (int *)AllocateMemory(NULL, sizeof(int)*%s[%d][%d].%sRoundSize, 0);\n", t,
          s, c, kind, t, s, c, kind);
  fprintf(f, "if( %s[%d][%d].%sRoundPoint == NULL || %s[%d][%d].%sRoundAddress == NULL ){ return PAPT_ERR_LOWMEMORY; }\n",
          t, s, c, kind, t, s, c, kind);
  fprintf(f, "\n//------Point%s\n", std::string(140, '-').c_str());
  for (int32_t i = 0; i < n; ++i) {
    fprintf(f, "%s[%d][%d].%sRoundPoint[%d].x = %d; %s[%d][%d].%sRoundPoint[%d].y = %d; ", t, s, c, kind, i, xs[i], t,
            s, c, kind, i, ys[i]);
    if (i % 10 == 9) fputc('\n', f);
  }
  fprintf(f, "\n//------Address%s\n", std::string(138, '-').c_str());
  for (int32_t i = 0; i < n; ++i) {
    // The address is written as an expression in iWidth and not as a number, so the generated code
    // works it out for the image width in force when it runs.
    fprintf(f, "%s[%d][%d].%sRoundAddress[%d] = iWidth*%s[%d][%d].%sRoundPoint[%d].y + %s[%d][%d].%sRoundPoint[%d].x; ",
            t, s, c, kind, i, t, s, c, kind, i, t, s, c, kind, i);
    if (i % 10 == 9) fputc('\n', f);
  }
  fprintf(f, "\n//%s\n\n", std::string(151, '-').c_str());
}

}  // namespace

// index does not choose among sizes; it becomes the second subscript of every statement, next to
// the size.
int MRDDumpTemplate(const uint8_t *glyph, int32_t width, int32_t height, int32_t index) {
  // The blend reads a 2 x 2 neighbourhood.
  if (!glyph || width < 2 || height < 2) return ERR_NOTSUPPORT;
  FILE *f = openDebugFile("Template.txt", "ab");
  if (!f) return ERR_NOTSUPPORT;
  for (int32_t s = 15; s <= 26; ++s) {
    std::vector<int32_t> cx, cy, bx, by;
    // Step in glyph pixels for one template cell: a 30-pixel glyph gives 2.0 at size 15 and 1.5 at
    // size 20.
    const double sx = static_cast<double>(width) / s, sy = static_cast<double>(height) / s;
    for (int32_t k = 0; k < s; ++k) {
      const double py = k * sy;
      int32_t e = static_cast<int32_t>(py);
      // The blend also reads row e + 1. With height 10 and size 20, k = 19 gives py = 9.5 and e =
      // 9, which is pulled back to 8 so that rows 8 and 9 are read.
      if (e >= height - 1) e = height - 2;
      const double fy = py - static_cast<int32_t>(py);
      for (int32_t l = 0; l < s; ++l) {
        const double px = l * sx;
        int32_t x0 = static_cast<int32_t>(px);
        if (x0 >= width - 1) x0 = width - 2;
        const double fx = px - static_cast<int32_t>(px);
        const uint8_t *r0 = glyph + static_cast<int64_t>(e) * width, *r1 = r0 + width;
        const double v = (1 - fy) * ((1 - fx) * r0[x0] + fx * r0[x0 + 1]) + fy * ((1 - fx) * r1[x0] + fx * r1[x0 + 1]);
        // Dark cells are the character. The blend is truncated first, so 179.9 counts as 179 and
        // goes to the character set, while 180 does not. Points are stored in template cells, not
        // glyph pixels.
        if (static_cast<uint8_t>(v) < 180) {
          cx.push_back(l), cy.push_back(k);
        } else {
          bx.push_back(l), by.push_back(k);
        }
      }
    }
    // Every cell went into one of the two sets, so for each size the two written counts add up to
    // s * s.
    writePoints(f, s, index, "Char", cx, cy);
    writePoints(f, s, index, "NoChar", bx, by);
  }
  fclose(f);
  return 0;
}
