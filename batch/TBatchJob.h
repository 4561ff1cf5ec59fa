#pragma once

#include "colouring/colour.h"
#include "regions/region_finder.h"
#include "regions/region_shapes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The pixels the steps after a region option colour: a rectangle
// (--region), the ellipse inscribed in one (--ellipse), or the contiguous
// region at a pixel (--at), found on the picture as it is when the first
// step after the option runs.
struct TBatchRegion {
    enum class TShape { Rectangle, Ellipse, At };
    TShape Shape = TShape::Rectangle;
    TRegionRectangle Rectangle; // Rectangle and Ellipse
    std::int64_t X = 0, Y = 0; // At: the pixel, which may lie outside a picture
    QString Argument; // the option as the command line wrote it: "--at 3,4"
};

// One colouring of every picture: fill or mix with a colour code, resolved
// by fill and mix themselves as the window's colour is, on every pixel or
// on a region's.
struct TBatchStep {
    bool Mix = false;
    TColor Colour = clRed;
    QString Argument; // the colour as the command line wrote it
    int Region = -1; // the region option before the step, in TBatchJob::Regions; -1 every pixel
};

// What a batch run on the command line asks for: the steps in the order
// given, the pictures, and where and how the results are written.
struct TBatchJob {
    std::vector<TBatchStep> Steps;
    std::vector<TBatchRegion> Regions; // each region option that comes before a step
    TRegionRules RegionRules; // --tolerance and --diagonal, for every --at
    int Grow = 0; // --grow: every region widened by this many pixels
    QStringList Inputs;
    QString OutputFile; // -o: the one input's result
    QString OutputFolder; // --output-dir: each input's result under its own name
    bool KeepFolders = false; // --keep-folders: under its own path in OutputFolder, folders made as needed
    bool Overwrite = false; // --overwrite: a file in OutputFolder may be replaced by a result
    bool Force = false; // --force: a picture written over itself even where its file loses something
    QByteArray Format; // --format: the format written; empty where the name or the input decides
    QString FormatExtension; // --format as given, the extension of names in OutputFolder
    int Quality = -1; // --quality for JPEG and WebP; -1 the save's own default
    int Jobs = 1; // pictures coloured at the same time
    bool JobsGiven = false; // --jobs was given: a picture that waits for memory says so
    bool Quiet = false; // no progress even on a terminal
    // For each input, the earlier input whose result it would land on (that
    // one is written, this one refused), or -1.
    std::vector<int> ResultOf;
};

// The colour code a command-line colour names: "#rgb", "#rrggbb", a colour
// name Qt knows ("cornflowerblue"), one of the program's colour codes as a
// number ("0x000000FF", "0x8000000F") or by its name ("clBtnFace"). nullopt,
// with `problem` saying why, for anything else, and for a code that fill and
// mix refuse (clNone, clDefault), in the engine's words.
std::optional<TColor> ColourFromArgument(const QString& argument, QString& problem);

// The file a picture's result is written to, by the job's outputs; with
// --output-dir and no --format, a picture in a format that is not written
// (GIF, PBM, PGM) goes to a PNG beside the others, as the window saves it:
// by its content where `contentFormat` tells it, else by its name.
QString OutputFileName(const TBatchJob& job, const QString& input, const QByteArray& contentFormat = {});

// Whether that result is a PNG in place of the picture's own format.
bool ResultIsPng(const TBatchJob& job, const QString& input, const QByteArray& contentFormat = {});

// The path an input is placed at under the output folder with
// --keep-folders: its own, cleaned, without a leading "/"; empty for a
// path that climbs out of the current folder ("../a.png").
QString KeptPath(const QString& input);

// The file a result saved under `name` lands in, every link at the name
// followed, in a folder of canonical path: the file a save writes.
QString LandingFile(const QString& name);

// The file `name` names, its folder canonical but a link at the name itself
// not followed.
QString NamedFile(const QString& name);
