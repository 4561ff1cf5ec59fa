#pragma once

#include <QByteArray>
#include <QImage>

// A PNG written for speed rather than size, for the clipboard: another
// program asks for the picture and waits while it is made. The rows are
// split into bands that are deflated side by side with run-length matches
// only (zlib's Z_RLE: fast, and flat areas still pack to little), each band
// a stream of its own within the one zlib stream PNG holds (a band never
// refers back into the one before), in IDAT chunks of its own. RGB where
// the image has no alpha channel, RGBA (not premultiplied) where it has;
// 8 bits a channel. `bands` 0 takes one band for each of the machine's
// cores. An empty array where the image is null or the memory could not be
// had; never throws. Safe to call on any thread.
QByteArray QuickPng(const QImage& image, int bands = 0);
