/*
 * Decodes the PNG resources compiled into the program into ARGB pixel buffers, keyed by resource
 * number, for the notification-area icon.
 */
#include "engine/icon_resources.h"

#include <png.h>

namespace kvgps {

namespace {

bool Decode(const IconResource& resource, IconPixmap* out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, resource.png, resource.size)) return false;
  // Bytes A, R, G, B per pixel: the panel's ARGB32 in network byte order.
  image.format = PNG_FORMAT_ARGB;
  // The row stride of 0 passed below means rows are packed one after another, so the buffer is
  // exactly PNG_IMAGE_SIZE: width times height times four bytes.
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  out->width = static_cast<int>(image.width);
  out->height = static_cast<int>(image.height);
  out->argb = std::move(pixels);
  return true;
}

}  // namespace

std::map<int, IconPixmap> DecodeIconResources() {
  std::map<int, IconPixmap> icons;
  for (size_t i = 0; i < kIconResourceCount; ++i) {
    IconPixmap pixmap;
    // A repeated resource number keeps the first pixmap.
    if (Decode(kIconResources[i], &pixmap)) icons.emplace(kIconResources[i].number, pixmap);
  }
  return icons;
}

}  // namespace kvgps
