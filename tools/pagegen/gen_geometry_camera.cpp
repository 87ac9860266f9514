// A document for the camera crop: a text page with wide paper margins, as a
// letter or form lies on a desk. The photograph itself (turn, dark textured
// surface) is made around it by the test with ImageMagick.
#include <algorithm>
#include <string>

#include "PageGen.h"

namespace pagegen {
namespace {

bool CameraPage(const Args &a, Page *p, std::string *err) {
  const int w = int(a.Int("width", 1000)), h = int(a.Int("height", 1300)), dpi = int(a.Int("dpi", 150));
  const int channels = int(a.Int("channels", 1)), margin = int(a.Real("margin", 0.5) * dpi);
  const int paper = int(a.Int("paperlevel", 240));
  if (w < 200 || h < 200 || w > 20000 || h > 20000 || margin < 0 || 2 * margin > std::min(w, h) - 100) {
    if (err) *err = "camera_page: width, height 200..20000 and margins that leave 100 pixels of text";
    return false;
  }
  Args body = a;
  body.Set("width", std::to_string(w - 2 * margin));
  body.Set("height", std::to_string(h - 2 * margin));
  body.Set("paperlevel", std::to_string(paper));
  body.Set("border", "0");
  body.Set("output", "page");  // whole bytes per pixel: the body is copied row by row below
  Page text;
  if (!Generate("text", body, &text, err)) return false;
  p->image = qvpnm::Make(w, h, channels);
  std::fill(p->image.data.begin(), p->image.data.end(), uint8_t(paper));
  const size_t rowBytes = size_t(w - 2 * margin) * size_t(channels);
  for (int y = 0; y < h - 2 * margin; ++y)
    std::copy(text.image.row(y), text.image.row(y) + rowBytes, p->image.row(y + margin) + size_t(margin) * channels);
  p->truth["width"] = std::to_string(w);
  p->truth["height"] = std::to_string(h);
  p->truth["margin"] = std::to_string(margin);
  return true;
}

}  // namespace

QV_PAGEGEN("camera_page", "text page with paper margins: width height channels dpi margin(inch) paperlevel seed",
           CameraPage);

}  // namespace pagegen
