<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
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
        <translation>
            <numerusform>Its file held %n image: only the shown image is written.</numerusform>
            <numerusform>Its file held %n images: only the shown image is written.</numerusform>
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
</context>
<context>
    <name>TPictureView</name>
    <message>
        <source>The picture %1, %2 x %3 pixels, shown at %4%</source>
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
        <source>The picture file to open (PNG, JPEG, BMP, GIF, TIFF, WebP, ...).</source>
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
</context>
</TS>
