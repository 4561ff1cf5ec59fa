<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>TBatchJob</name>
    <message>
        <source>fill and mix refuse the code (error %1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&quot;%1&quot; is no colour: give #rgb, #rrggbb, a colour name such as cornflowerblue, or a colour code such as 0x000000FF</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the code %1 (%2) is no colour: fill and mix refuse it</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the code %1 is no colour: fill and mix refuse it</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TBatchProgress</name>
    <message>
        <source>[%1] %2 of %3 done, at %4</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TBatchRun</name>
    <message>
        <source>%1 with %2 was refused (error %3)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the %1 format keeps no transparency: the transparent parts are written over white</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>its file has more than 8 bits a channel: it is written with 8</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>only the first of %n pages is written</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>only the first of %n frames is written</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>only the shown one of its %n images is written</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>the %1 format is written without the photo&apos;s EXIF data: it is dropped</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the %1 format is written without the picture&apos;s comment: it is dropped</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the %1 format holds no colour profile: the picture&apos;s profile is dropped, and its colours may look different</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 leads to this picture, which would be written over: name the picture itself as its own result</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is there already and is left as it is (--overwrite replaces it)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not written over itself, which would lose part of it (%1); --force writes it all the same</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the folder %1 cannot be made (%2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 came there while it was made and is left as it is (--overwrite replaces it)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the %1 format is written without the texts of its file (%2): they are dropped</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 would be written over %2, a picture this run reads</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the %1 format is written without the picture&apos;s XMP data: it is dropped</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the %1 format is written without the photo&apos;s IPTC data: it is dropped</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>its result %1 is that of %2, which comes first</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>its result %1 is that of %2, which this run writes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 holds no pixel of its %2 x %3 pixels</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 lies outside its %2 x %3 pixels</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>standard input</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no room for the result on its way out (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>standard output took only part of the result (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>standard output</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>it needs about %1 of memory to be coloured, and this run has %2: it is not read</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>waited for memory: it needs about %1, and the pictures before it held most of the %2 this run has</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>its picture fails part way: standard output took the part before</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <source>Open...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save as...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Paste</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Undo</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Redo</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The picture is too large to keep its earlier state in memory: this step, and those before it, cannot be undone.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is not enough memory for the new state of the picture: it stays as it was.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open picture</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save picture as</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The clipboard holds no picture to paste.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The picture on the clipboard</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pasted picture</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 has changes that are not saved. Save them before closing?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The dropped picture</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dropped picture</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>View picture</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 holds %2 images: the first is shown, and a save writes only that one.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 has changes that are not saved. Save them before opening %2?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>picture</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Saving %1 in the %2 format loses part of the picture:

%3

Save it all the same?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loading</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Esc stops loading</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%p %</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loading %1...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This step could not be finished: there is not enough memory.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1

The part of the picture that is there is shown; the rest is missing.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select all</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select none</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invert selection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is not enough memory to select that part.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TPictureFile</name>
    <message>
        <source>Pictures (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>An existing file of that name is unchanged.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 does not exist.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is a folder: a picture cannot be saved under its name.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is a folder, not a picture file.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You may not write %1 (%2). %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You may not read %1 (%2).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is empty: it holds no picture.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 holds no picture in a format this program opens.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 holds a picture in the %2 format, which this program does not open.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is cut short: it has %2 bytes, and its picture needs %3.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is cut short: the file ends before its picture does.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is damaged or cut short and cannot be read (%2).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is too large to open: its picture of %2 x %3 pixels would take %4 of memory, and this program opens pictures of up to %5.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is not enough memory to open %1 (%2 x %3 pixels).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 cannot be saved: &quot;%2&quot; names no picture format this program writes. Use an extension such as .png or .jpg. %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 could not be saved: the disk is full. %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 cannot be read (%2).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 could not be saved (%2). %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the file took %1 of %2 bytes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The %1 format keeps no transparency: its transparent parts are saved over white.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Its file had more than 8 bits a channel: it is saved with 8.</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>Its file held %n images: only the shown image is written.</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>The %1 format holds no colour profile: the picture&apos;s profile is dropped, and its colours may look different.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is not a file but a device, pipe or socket: only files hold pictures to open.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is too large to open: the file has %2, and this program reads files of this format of up to %3.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is not enough memory to save %1. %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is not enough memory to open %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 cannot be saved: the %2 format holds pictures of up to %3 x %3 pixels, and this one is %4 x %5. %6</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Opening %1 was stopped.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The %1 format is written without the photo&apos;s EXIF data (camera, time, place): it is dropped.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The %1 format is written without the picture&apos;s comment: it is dropped.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 exists already and is left as it is.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The %1 format is written without the texts of its file (%2): they are dropped.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The %1 format is written without the picture&apos;s XMP data (title, author, rights, keywords): it is dropped.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The %1 format is written without the photo&apos;s IPTC data (caption, credit, keywords): it is dropped.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the TIFF written has no room for its EXIF, XMP and IPTC data</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TPictureView</name>
    <message>
        <source>The picture %1, %2 x %3 pixels, shown at %4%</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is not enough memory to find the region.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is not enough memory to select that part.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TViewTools</name>
    <message>
        <source>Tools</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pan: drag the picture (Space or the middle button with any tool)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rectangle</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rectangle select (R): drag; Shift adds, Ctrl takes away</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ellipse</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ellipse select (E): drag; Shift adds, Ctrl takes away</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fuzzy select (U): click the region to select; Shift adds, Ctrl takes away</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bucket</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bucket fill (Shift+B): click to fill the region with the fill colour, within the selection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Colour picker</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Colour picker (O): click to make a pixel&apos;s colour the fill colour</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tolerance</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>How far each byte of a pixel may lie from the clicked pixel&apos;s (0 to 255)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Tolerance</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Diagonal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pixels that touch at a corner belong to one region too</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Grow</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Widens the regions found by this many pixels, for the fringe of smoothed edges</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Grow</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fuzzy select</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Colours a picture: fills it with a colour or mixes a colour into it.
Without a picture the window opens with its built-in photograph.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Try &apos;fuellfarbe --help&apos; for more information.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>only one picture can be opened at a time</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The window system to open the window on (xcb, wayland, offscreen).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The folder where the window system plugins are looked for.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The desktop theme the window follows.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>An input device plugin to load as well.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The X display to open the window on, in place of DISPLAY.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The window&apos;s size and place (WIDTHxHEIGHT+X+Y).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The window&apos;s caption in the window system&apos;s lists.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The window&apos;s icon in the window system&apos;s lists.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The program&apos;s name for the X resources.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The widget style (Fusion, Windows).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A style sheet for the widgets.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The session to restore.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Lays the window out from right to left.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Never grabs the mouse or the keyboard.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Talks to the X server synchronously, for debugging.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Qt&apos;s options for the window:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no picture file to colour</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>name where the results go: -o FILE for one picture, or --output-dir DIR</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>-o names the result of one picture; for several use --output-dir DIR</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is no folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--format %1: no picture format of that name is written (png, jpg, tif, webp, bmp, ppm, ...)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--quality %1: give a number from 1 to 100</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--jobs %1: give a number of 1 or more</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 would be written over itself: name a picture as its own result with -o</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Writes each picture&apos;s result into DIR under the picture&apos;s own name, in its own format.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Writes the results in the format of the extension EXT (png, jpg, tif, webp, bmp, ...); with --output-dir the names get that extension.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The quality 1 to 100 of JPEG, WebP, AVIF, HEIC and JPEG XL results (all but JPEG lossless at 100); without it as the window saves: a JPEG&apos;s own quality, a lossless WebP, AVIF or JPEG XL stays lossless, else 90.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Colours N pictures at the same time (the machine&apos;s cores without it).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Shows no progress, even on a terminal.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--%1 goes with --fill or --mix, which colour files without a window</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 would be written over %2, a picture this run reads</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--%1 goes with --output-dir; -o names a file that is replaced as it is</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 climbs out of the current folder: --keep-folders places only pictures below it, or named from the root, under DIR</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>With --output-dir, writes each result under the picture&apos;s own path in DIR (a/b.png to DIR/a/b.png), making the folders it needs.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>With --output-dir, replaces files that are in DIR already; without it they are left as they are and their pictures fail.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Writes a picture over itself even where its format loses part of it (other pages or frames, transparency, more than 8 bits a channel, EXIF, comment, colour profile).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>-o %1 names the %2 format, and --format %3 the %4 format</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>COLOUR</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>FILE</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>DIR</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>EXT</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>N</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>PICTURE</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>[PICTURE...]</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is followed by %2 before any step: a region option chooses the pixels of the --fill and --mix steps after it</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: give X,Y, the column and the row of a pixel, counted from 0 at the top left</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: give WIDTHxHEIGHT+X+Y, a width and a height of 1 or more and the top left pixel (offsets may be negative: 10x10-5-5)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 comes after the last step: a region option chooses the pixels of the --fill and --mix steps after it</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--tolerance %1: give a number from 0 to 255</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>--grow %1: give a number from 0 to 100</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>With --fill or --mix it colours picture files without a window, each step in the order given:
  fuellfarbe --fill COLOUR [--mix COLOUR ...] -o RESULT PICTURE
  fuellfarbe --mix COLOUR [--fill COLOUR ...] --output-dir DIR [--keep-folders] PICTURE...
  fuellfarbe --at X,Y --fill COLOUR [--region WxH+X+Y --mix COLOUR ...] -o RESULT PICTURE
COLOUR is #rgb, #rrggbb, a colour name (red, cornflowerblue) or a colour code
(0x000000FF for red, 0x8000000F for the button face). Exit status: 0 when every
picture was written, 1 when any failed, 2 for a wrong command line.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Limits the --fill and --mix steps after it to the rectangle of WIDTHxHEIGHT pixels whose top left pixel is X, Y (10x20+5+5; offsets may be negative), clipped to the picture.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>WxH+X+Y</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Limits the steps after it to the pixels whose centres lie in the ellipse inscribed in that rectangle.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Limits the steps after it to the contiguous region at pixel X, Y (0, 0 is the top left of the picture as it opens): the pixels reached from it through pixels whose every byte differs from its own by at most the tolerance. It is found once, before the first step after it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>X,Y</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The steps after it colour every pixel again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>How far, 0 to 255, each byte of a pixel may lie from the clicked pixel&apos;s for --at (16 without it), for the whole run.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>T</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>With --at, pixels that touch at a corner are connected too, not only those that share an edge.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>- (standard input) is read once: name it once</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>- (standard input) has no name for --output-dir to give its result: name it with -o FILE or -o -</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>-o - writes the result to standard output: name its format with --format EXT</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>-o - writes the picture to standard output, which is a terminal here: send it to a file or a pipe</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Writes the one picture&apos;s result to FILE, in the format its extension names (PNG where it has none). The picture itself is written over only where FILE names it. - writes standard output, in the format --format names.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The one picture file the window opens (PNG, JPEG, BMP, GIF, TIFF, WebP, ...); with --fill or --mix, any number of picture files to colour, - for standard input, and pipes.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fills the pixels with COLOUR (every pixel, or the region option&apos;s before it); the alpha stays.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ORs COLOUR&apos;s blue, green and red bytes into the pixels (every pixel, or the region option&apos;s before it).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Widens every region by N pixels, 0 to 100, in every direction (0 without it): the fringe of smoothed edges is coloured too.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
