// Pixel copies between the image layouts of a printed page: planar (three planes of
// width x height bytes, one after the other, rows top-down) and interleaved (three
// bytes per pixel, rows top-down and packed). Each copy is clipped to both images.
#pragma once

#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <string>

// Copies source rows from sourceY on, from column 0, into the planar destination
// with source pixel (0, sourceY) at (x, y); byte 0 of each pixel goes to plane 0,
// byte 1 to plane 1, byte 2 to plane 2. Returns the rows copied. sourceX is not used.
int CopyInterleavedToPlanar(uint8_t* destination, int x, int y, int destinationWidth,
                            int destinationHeight, const uint8_t* source, int sourceX, int sourceY,
                            int sourceWidth, int sourceHeight);

// Copies each plane's rows from (sourceX, sourceY) on to (x, y): as many bytes per row
// as lie between sourceX and the end of the narrower image, as many rows as the
// source holds, fewer where the destination ends first.
void CopyPlanarRegion(uint8_t* destination, int x, int y, int destinationWidth,
                      int destinationHeight, const uint8_t* source, int sourceX, int sourceY,
                      int sourceWidth, int sourceHeight);

// Exchanges the first and third byte of every interleaved pixel; false for no buffer.
bool SwapRedBlue(int width, int height, uint8_t* pixels);

// The strip text's date and time, "%b %d, %Y %H:%M" ("Dec 04, 2026 09:05").
std::wstring FormatStampDate(const std::tm& when);

// Fills a template's conversions in order with the values given: "%s" takes a value
// as it is, "%0<n>s" pads it on the left with zeros to n characters (so an empty
// count becomes n zeros), "%%" is a percent sign. Missing values are empty.
std::wstring FormatStampText(const std::wstring& templateText,
                             std::initializer_list<std::wstring> values);
