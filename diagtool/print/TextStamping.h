// Text drawn with GDI into pixel buffers, and the printer-information strip stamped
// onto printed test images. Nothing here keeps state: each call makes and frees its
// own GDI objects. UI thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rules/PlanarCopy.h"

// The strip: 2200 x 75 white pixels, text from row 15 centred, placed at (140, 50).
constexpr int kInfoStripWidth = 2200;
constexpr int kInfoStripHeight = 75;
constexpr int kInfoStripTextRow = 15;
constexpr int kInfoStripPageX = 140;
constexpr int kInfoStripPageY = 50;

// Width in pixels of the text on one line in the strip font; 0 on any failure.
int MeasureTextWidth(const std::wstring& text);

// Lays the text out word-wrapped within rect's width, sets rect to the laid-out size
// and returns that many pixels (red, green, blue; black on white). Empty on failure.
std::vector<uint8_t> RenderTextToRgb(const std::wstring& text, RECT& rect);

// Renders the text within the image's size and copies it with its top-left corner
// at (x, y). Nothing happens for no image or a failed rendering.
void StampTextPlanar(int width, int height, uint8_t* planes, int x, int y,
                     const std::wstring& text);

// Replaces the strip's rectangle of the page with the strip carrying the text.
void StampInfoStrip(uint8_t* pagePlanes, int pageWidth, int pageHeight, const std::wstring& text);
