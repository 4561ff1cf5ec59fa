#pragma once

// What the strip codecs' tests share: reading a file back, reading a
// stream through, and holding a stream's metadata against the whole read's.

#include "picturefiles/PictureStreams.h"
#include "picturefiles/TPictureFile.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>

inline QByteArray Read(const QString& fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads every row a strip of 8 at a time; false where a strip fails.
inline bool ReadAll(TStripReader& reader)
{
    TBitmap strip(reader.Width, 8, reader.PixelFormat);
    for (int first = 0; first < reader.Height; first += 8)
        if (!reader.ReadRows(strip, std::min(8, reader.Height - first)))
            return false;
    return true;
}

inline void ExpectSameMetadata(const TPictureMetadata& streamed, const TPictureMetadata& whole)
{
    EXPECT_EQ(streamed.ColorSpace, whole.ColorSpace);
    EXPECT_EQ(streamed.Quality, whole.Quality);
    EXPECT_EQ(streamed.ChromaSampling, whole.ChromaSampling);
    EXPECT_EQ(streamed.Lossless, whole.Lossless);
    EXPECT_EQ(streamed.Frames, whole.Frames);
    EXPECT_EQ(streamed.DeepChannels, whole.DeepChannels);
    EXPECT_EQ(streamed.Exif, whole.Exif);
    EXPECT_EQ(streamed.Comment, whole.Comment);
    EXPECT_EQ(streamed.Texts, whole.Texts);
    EXPECT_EQ(streamed.DotsPerMeter, whole.DotsPerMeter);
    EXPECT_EQ(streamed.Xmp, whole.Xmp);
    EXPECT_EQ(streamed.Iptc, whole.Iptc);
}
