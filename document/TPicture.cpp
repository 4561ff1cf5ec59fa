/*
 * Keeps one bitmap object for life and swaps its contents, so the constructor's handler goes on
 * passing bitmap changes to OnChange.
 */
#include "document/TPicture.h"

#include "picturefiles/TPictureFile.h"

#include <stdexcept>
#include <utility>

TPicture::TPicture()
    : FBitmap(0, 0, pf24bit)
{
    // It captures this, which stays valid because TPicture can be neither copied nor moved.
    FBitmap.OnChange = [this] { Changed(); };
}

void TPicture::LoadFromFile(const QString& fileName)
{
    TLoadedPicture picture = LoadPictureFile(fileName);
    if (picture.Error)
        throw std::runtime_error(
            "picture " + fileName.toStdString() + " cannot be read: " + DescribeFileError(picture.Error).toStdString());
    Assign(std::move(picture.Bitmap));
}

void TPicture::Assign(TBitmap bitmap)
{
    FBitmap = std::move(bitmap); // OnChange stays with our bitmap
    ++FGeneration;
    Changed();
}

TBitmap TPicture::Exchange(TBitmap bitmap, bool sameFourthBytes)
{
    TBitmap old = std::exchange(FBitmap, std::move(bitmap));
    if (!sameFourthBytes)
        ++FGeneration;
    Changed();
    return old;
}

void TPicture::Changed()
{
    // Calling an empty std::function would throw.
    if (OnChange)
        OnChange();
}
