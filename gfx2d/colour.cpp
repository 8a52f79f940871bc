/*
 * Converts a blend amount into the screen's signed integer amount and a device opacity from 0 to
 * 1.
 */
#include "gfx2d/colour.h"

#include "runtime/convert.h"

BlendSetting BlendFor(float a) {
    if (a > 0.0f) {
        int32_t v = static_cast<int16_t>(ToInt32(static_cast<double>(a * 255.0f)));
        // Example: 0.001 times 255 truncates to 0 and is lifted to 1.
        return {v < 1 ? 1 : v, a > 1.0f ? 1.0f : a};
    }
    if (a < 0.0f) {
        int32_t v = static_cast<int16_t>(ToInt32(static_cast<double>(a * 255.0f)));
        return {v > -1 ? -1 : v, -a > 1.0f ? 1.0f : -a};
    }
    return {0, 1.0f};  // zero, and a NaN, is opaque
}
