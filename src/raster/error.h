// raster::Error: why a display list could not be painted or encoded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "png/error.h"

namespace qx::raster {

enum class ErrorKind : uint8_t {
  InvalidPixmapSize,
  InvalidClipMaskSize,
  InvalidClipRectangle,
  InvalidClipSize,
  InvalidFillRectangle,
  NonfiniteCoordinate,
  NoDrawableCommands,
  BadColor,  // color: the colour as given
  Encode,    // encode: the PNG encoder's error
};
inline constexpr int kErrorKinds = static_cast<int>(ErrorKind::Encode) + 1;

struct Error {
  ErrorKind kind = ErrorKind::InvalidPixmapSize;
  std::string color;
  png::EncodeError encode;

  Error(ErrorKind k = ErrorKind::InvalidPixmapSize) : kind(k) {}
  Error(png::EncodeError e) : kind(ErrorKind::Encode), encode(e) {}
  static Error bad_color(std::string_view text) {
    Error e(ErrorKind::BadColor);
    e.color = text;
    return e;
  }
  // The colour is shown cut when long.
  std::string message() const;
  bool operator==(const Error&) const = default;
};

}  // namespace qx::raster
