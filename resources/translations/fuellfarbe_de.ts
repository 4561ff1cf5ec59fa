<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de" sourcelanguage="en">
<context>
    <name>TBatchJob</name>
    <message>
        <source>fill and mix refuse the code (error %1)</source>
        <translation>Füllen und Mischen lehnen den Code ab (Fehler %1)</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is no colour: give #rgb, #rrggbb, a colour name such as cornflowerblue, or a colour code such as 0x000000FF</source>
        <translation>„%1“ ist keine Farbe: #rgb, #rrggbb, ein Farbname wie cornflowerblue oder ein Farbcode wie 0x000000FF</translation>
    </message>
    <message>
        <source>the code %1 (%2) is no colour: fill and mix refuse it</source>
        <translation>der Code %1 (%2) ist keine Farbe: Füllen und Mischen lehnen ihn ab</translation>
    </message>
    <message>
        <source>the code %1 is no colour: fill and mix refuse it</source>
        <translation>der Code %1 ist keine Farbe: Füllen und Mischen lehnen ihn ab</translation>
    </message>
</context>
<context>
    <name>TBatchProgress</name>
    <message>
        <source>[%1] %2 of %3 done, at %4</source>
        <translation>[%1] %2 von %3 fertig, bei %4</translation>
    </message>
</context>
<context>
    <name>TBatchRun</name>
    <message>
        <source>%1 with %2 was refused (error %3)</source>
        <translation>%1 mit %2 wurde abgelehnt (Fehler %3)</translation>
    </message>
    <message>
        <source>the %1 format keeps no transparency: the transparent parts are written over white</source>
        <translation>das Format %1 kennt keine Transparenz: die durchsichtigen Teile werden über Weiß geschrieben</translation>
    </message>
    <message>
        <source>its file has more than 8 bits a channel: it is written with 8</source>
        <translation>seine Datei hat mehr als 8 Bit je Kanal: es wird mit 8 geschrieben</translation>
    </message>
    <message numerus="yes">
        <source>only the first of %n pages is written</source>
        <translation>
            <numerusform>nur die erste von %n Seite wird geschrieben</numerusform>
            <numerusform>nur die erste von %n Seiten wird geschrieben</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>only the first of %n frames is written</source>
        <translation>
            <numerusform>nur das erste von %n Einzelbild wird geschrieben</numerusform>
            <numerusform>nur das erste von %n Einzelbildern wird geschrieben</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>only the shown one of its %n images is written</source>
        <translation>
            <numerusform>nur das gezeigte seines %n Bildes wird geschrieben</numerusform>
            <numerusform>nur das gezeigte seiner %n Bilder wird geschrieben</numerusform>
        </translation>
    </message>
    <message>
        <source>the %1 format is written without the photo&apos;s EXIF data: it is dropped</source>
        <translation>das Format %1 wird ohne die EXIF-Daten des Fotos geschrieben: sie fallen weg</translation>
    </message>
    <message>
        <source>the %1 format is written without the picture&apos;s comment: it is dropped</source>
        <translation>das Format %1 wird ohne den Kommentar des Bildes geschrieben: er fällt weg</translation>
    </message>
    <message>
        <source>the %1 format holds no colour profile: the picture&apos;s profile is dropped, and its colours may look different</source>
        <translation>das Format %1 fasst kein Farbprofil: das Profil des Bildes fällt weg, und seine Farben können anders aussehen</translation>
    </message>
    <message>
        <source>%1 leads to this picture, which would be written over: name the picture itself as its own result</source>
        <translation>%1 führt zu diesem Bild, das überschrieben würde: nennen Sie das Bild selbst als sein Ergebnis</translation>
    </message>
    <message>
        <source>%1 is there already and is left as it is (--overwrite replaces it)</source>
        <translation>%1 ist schon da und bleibt, wie es ist (--overwrite ersetzt es)</translation>
    </message>
    <message>
        <source>not written over itself, which would lose part of it (%1); --force writes it all the same</source>
        <translation>nicht über sich selbst geschrieben, was einen Teil davon verlöre (%1); --force schreibt es trotzdem</translation>
    </message>
    <message>
        <source>the folder %1 cannot be made (%2)</source>
        <translation>der Ordner %1 kann nicht angelegt werden (%2)</translation>
    </message>
    <message>
        <source>%1 came there while it was made and is left as it is (--overwrite replaces it)</source>
        <translation>%1 entstand dort, während das Ergebnis gemacht wurde, und bleibt, wie es ist (--overwrite ersetzt es)</translation>
    </message>
    <message>
        <source>the %1 format is written without the texts of its file (%2): they are dropped</source>
        <translation>das Format %1 wird ohne die Texte seiner Datei (%2) geschrieben: sie fallen weg</translation>
    </message>
    <message>
        <source>%1 would be written over %2, a picture this run reads</source>
        <translation>%1 würde über %2 geschrieben, ein Bild, das dieser Lauf liest</translation>
    </message>
    <message>
        <source>the %1 format is written without the picture&apos;s XMP data: it is dropped</source>
        <translation>das Format %1 wird ohne die XMP-Daten des Bildes geschrieben: sie fallen weg</translation>
    </message>
    <message>
        <source>the %1 format is written without the photo&apos;s IPTC data: it is dropped</source>
        <translation>das Format %1 wird ohne die IPTC-Daten des Fotos geschrieben: sie fallen weg</translation>
    </message>
    <message>
        <source>its result %1 is that of %2, which comes first</source>
        <translation>sein Ergebnis %1 ist das von %2, das vorher kommt</translation>
    </message>
    <message>
        <source>its result %1 is that of %2, which this run writes</source>
        <translation>sein Ergebnis %1 ist das von %2, das dieser Lauf schreibt</translation>
    </message>
    <message>
        <source>%1 holds no pixel of its %2 x %3 pixels</source>
        <translation>%1 enthält kein Pixel seiner %2 x %3 Pixel</translation>
    </message>
    <message>
        <source>%1 lies outside its %2 x %3 pixels</source>
        <translation>%1 liegt außerhalb seiner %2 x %3 Pixel</translation>
    </message>
    <message>
        <source>standard input</source>
        <translation>Standardeingabe</translation>
    </message>
    <message>
        <source>no room for the result on its way out (%1)</source>
        <translation>kein Platz für das Ergebnis auf seinem Weg hinaus (%1)</translation>
    </message>
    <message>
        <source>standard output took only part of the result (%1)</source>
        <translation>die Standardausgabe nahm nur einen Teil des Ergebnisses auf (%1)</translation>
    </message>
    <message>
        <source>standard output</source>
        <translation>Standardausgabe</translation>
    </message>
    <message>
        <source>it needs about %1 of memory to be coloured, and this run has %2: it is not read</source>
        <translation>es braucht zum Färben etwa %1 Speicher, und dieser Lauf hat %2: es wird nicht gelesen</translation>
    </message>
    <message>
        <source>waited for memory: it needs about %1, and the pictures before it held most of the %2 this run has</source>
        <translation>wartete auf Speicher: es braucht etwa %1, und die Bilder davor hielten den größten Teil der %2, die dieser Lauf hat</translation>
    </message>
    <message>
        <source>its picture fails part way: standard output took the part before</source>
        <translation>sein Bild bricht mittendrin ab: die Standardausgabe nahm den Teil davor auf</translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <source>Open...</source>
        <translation>Öffnen...</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Save as...</source>
        <translation>Speichern unter...</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
    <message>
        <source>Paste</source>
        <translation>Einfügen</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>Rückgängig</translation>
    </message>
    <message>
        <source>Redo</source>
        <translation>Wiederholen</translation>
    </message>
    <message>
        <source>The picture is too large to keep its earlier state in memory: this step, and those before it, cannot be undone.</source>
        <translation>Das Bild ist zu groß, um seinen früheren Zustand im Speicher zu behalten: Dieser Schritt und die vorigen lassen sich nicht rückgängig machen.</translation>
    </message>
    <message>
        <source>There is not enough memory for the new state of the picture: it stays as it was.</source>
        <translation>Für den neuen Zustand des Bildes ist nicht genug Speicher frei: Es bleibt, wie es war.</translation>
    </message>
    <message>
        <source>Open picture</source>
        <translation>Bild öffnen</translation>
    </message>
    <message>
        <source>Save picture as</source>
        <translation>Bild speichern unter</translation>
    </message>
    <message>
        <source>The clipboard holds no picture to paste.</source>
        <translation>Die Zwischenablage enthält kein Bild zum Einfügen.</translation>
    </message>
    <message>
        <source>The picture on the clipboard</source>
        <translation>Das Bild in der Zwischenablage</translation>
    </message>
    <message>
        <source>Pasted picture</source>
        <translation>Eingefügtes Bild</translation>
    </message>
    <message>
        <source>%1 has changes that are not saved. Save them before closing?</source>
        <translation>%1 hat Änderungen, die nicht gespeichert sind. Vor dem Schließen speichern?</translation>
    </message>
    <message>
        <source>The dropped picture</source>
        <translation>Das abgelegte Bild</translation>
    </message>
    <message>
        <source>Dropped picture</source>
        <translation>Abgelegtes Bild</translation>
    </message>
    <message>
        <source>View picture</source>
        <translation>Bild ansehen</translation>
    </message>
    <message>
        <source>%1 holds %2 images: the first is shown, and a save writes only that one.</source>
        <translation>%1 enthält %2 Bilder: Das erste wird gezeigt, und Speichern schreibt nur dieses.</translation>
    </message>
    <message>
        <source>%1 has changes that are not saved. Save them before opening %2?</source>
        <translation>%1 hat Änderungen, die nicht gespeichert sind. Vor dem Öffnen von %2 speichern?</translation>
    </message>
    <message>
        <source>picture</source>
        <translation>Bild</translation>
    </message>
    <message>
        <source>Saving %1 in the %2 format loses part of the picture:

%3

Save it all the same?</source>
        <translation>Beim Speichern von %1 im Format %2 geht ein Teil des Bildes verloren:

%3

Trotzdem speichern?</translation>
    </message>
    <message>
        <source>Loading</source>
        <translation>Laden</translation>
    </message>
    <message>
        <source>Esc stops loading</source>
        <translation>Esc bricht das Laden ab</translation>
    </message>
    <message>
        <source>%p %</source>
        <translation>%p %</translation>
    </message>
    <message>
        <source>Loading %1...</source>
        <translation>%1 wird geladen...</translation>
    </message>
    <message>
        <source>This step could not be finished: there is not enough memory.</source>
        <translation>Dieser Schritt konnte nicht zu Ende gebracht werden: Es ist nicht genug Speicher frei.</translation>
    </message>
    <message>
        <source>%1

The part of the picture that is there is shown; the rest is missing.</source>
        <translation>%1

Der vorhandene Teil des Bildes wird gezeigt; der Rest fehlt.</translation>
    </message>
    <message>
        <source>Select all</source>
        <translation>Alles auswählen</translation>
    </message>
    <message>
        <source>Select none</source>
        <translation>Nichts auswählen</translation>
    </message>
    <message>
        <source>Invert selection</source>
        <translation>Auswahl umkehren</translation>
    </message>
    <message>
        <source>There is not enough memory to select that part.</source>
        <translation>Der Speicher reicht nicht, um diesen Teil auszuwählen.</translation>
    </message>
</context>
<context>
    <name>TPictureFile</name>
    <message>
        <source>Pictures (%1)</source>
        <translation>Bilder (%1)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>Alle Dateien (*)</translation>
    </message>
    <message>
        <source>An existing file of that name is unchanged.</source>
        <translation>Eine vorhandene Datei dieses Namens bleibt unverändert.</translation>
    </message>
    <message>
        <source>%1 does not exist.</source>
        <translation>%1 gibt es nicht.</translation>
    </message>
    <message>
        <source>%1 is a folder: a picture cannot be saved under its name.</source>
        <translation>%1 ist ein Ordner: Unter seinem Namen kann kein Bild gespeichert werden.</translation>
    </message>
    <message>
        <source>%1 is a folder, not a picture file.</source>
        <translation>%1 ist ein Ordner, keine Bilddatei.</translation>
    </message>
    <message>
        <source>You may not write %1 (%2). %3</source>
        <translation>Sie dürfen %1 nicht schreiben (%2). %3</translation>
    </message>
    <message>
        <source>You may not read %1 (%2).</source>
        <translation>Sie dürfen %1 nicht lesen (%2).</translation>
    </message>
    <message>
        <source>%1 is empty: it holds no picture.</source>
        <translation>%1 ist leer: Die Datei enthält kein Bild.</translation>
    </message>
    <message>
        <source>%1 holds no picture in a format this program opens.</source>
        <translation>%1 enthält kein Bild in einem Format, das dieses Programm öffnet.</translation>
    </message>
    <message>
        <source>%1 holds a picture in the %2 format, which this program does not open.</source>
        <translation>%1 enthält ein Bild im Format %2, das dieses Programm nicht öffnet.</translation>
    </message>
    <message>
        <source>%1 is cut short: it has %2 bytes, and its picture needs %3.</source>
        <translation>%1 ist abgeschnitten: Die Datei hat %2 Bytes, und ihr Bild braucht %3.</translation>
    </message>
    <message>
        <source>%1 is cut short: the file ends before its picture does.</source>
        <translation>%1 ist abgeschnitten: Die Datei endet vor ihrem Bild.</translation>
    </message>
    <message>
        <source>%1 is damaged or cut short and cannot be read (%2).</source>
        <translation>%1 ist beschädigt oder abgeschnitten und kann nicht gelesen werden (%2).</translation>
    </message>
    <message>
        <source>%1 is too large to open: its picture of %2 x %3 pixels would take %4 of memory, and this program opens pictures of up to %5.</source>
        <translation>%1 ist zu groß zum Öffnen: Sein Bild von %2 x %3 Pixeln bräuchte %4 Speicher, und dieses Programm öffnet Bilder bis %5.</translation>
    </message>
    <message>
        <source>There is not enough memory to open %1 (%2 x %3 pixels).</source>
        <translation>Der Speicher reicht nicht, um %1 zu öffnen (%2 x %3 Pixel).</translation>
    </message>
    <message>
        <source>%1 cannot be saved: &quot;%2&quot; names no picture format this program writes. Use an extension such as .png or .jpg. %3</source>
        <translation>%1 kann nicht gespeichert werden: „%2“ nennt kein Bildformat, das dieses Programm schreibt. Nehmen Sie eine Endung wie .png oder .jpg. %3</translation>
    </message>
    <message>
        <source>%1 could not be saved: the disk is full. %2</source>
        <translation>%1 konnte nicht gespeichert werden: Der Datenträger ist voll. %2</translation>
    </message>
    <message>
        <source>%1 cannot be read (%2).</source>
        <translation>%1 kann nicht gelesen werden (%2).</translation>
    </message>
    <message>
        <source>%1 could not be saved (%2). %3</source>
        <translation>%1 konnte nicht gespeichert werden (%2). %3</translation>
    </message>
    <message>
        <source>the file took %1 of %2 bytes</source>
        <translation>die Datei nahm %1 von %2 Bytes auf</translation>
    </message>
    <message>
        <source>The %1 format keeps no transparency: its transparent parts are saved over white.</source>
        <translation>Das Format %1 kennt keine Transparenz: Die durchsichtigen Teile werden über Weiß gespeichert.</translation>
    </message>
    <message>
        <source>Its file had more than 8 bits a channel: it is saved with 8.</source>
        <translation>Seine Datei hatte mehr als 8 Bit je Kanal: Es wird mit 8 gespeichert.</translation>
    </message>
    <message numerus="yes">
        <source>Its file held %n images: only the shown image is written.</source>
        <translation>
            <numerusform>Seine Datei enthielt %n Bild: Nur das gezeigte Bild wird geschrieben.</numerusform>
            <numerusform>Seine Datei enthielt %n Bilder: Nur das gezeigte Bild wird geschrieben.</numerusform>
        </translation>
    </message>
    <message>
        <source>The %1 format holds no colour profile: the picture&apos;s profile is dropped, and its colours may look different.</source>
        <translation>Das Format %1 kennt kein Farbprofil: Das Profil des Bildes entfällt, und seine Farben können anders aussehen.</translation>
    </message>
    <message>
        <source>%1 is not a file but a device, pipe or socket: only files hold pictures to open.</source>
        <translation>%1 ist keine Datei, sondern ein Gerät, eine Pipe oder ein Socket: Nur Dateien enthalten Bilder zum Öffnen.</translation>
    </message>
    <message>
        <source>%1 is too large to open: the file has %2, and this program reads files of this format of up to %3.</source>
        <translation>%1 ist zu groß zum Öffnen: Die Datei hat %2, und dieses Programm liest Dateien dieses Formats bis %3.</translation>
    </message>
    <message>
        <source>There is not enough memory to save %1. %2</source>
        <translation>Es ist nicht genug Speicher frei, um %1 zu speichern. %2</translation>
    </message>
    <message>
        <source>There is not enough memory to open %1.</source>
        <translation>Es ist nicht genug Speicher frei, um %1 zu öffnen.</translation>
    </message>
    <message>
        <source>%1 cannot be saved: the %2 format holds pictures of up to %3 x %3 pixels, and this one is %4 x %5. %6</source>
        <translation>%1 kann nicht gespeichert werden: Das Format %2 fasst Bilder bis %3 x %3 Pixel, und dieses hat %4 x %5. %6</translation>
    </message>
    <message>
        <source>Opening %1 was stopped.</source>
        <translation>Das Öffnen von %1 wurde abgebrochen.</translation>
    </message>
    <message>
        <source>The %1 format is written without the photo&apos;s EXIF data (camera, time, place): it is dropped.</source>
        <translation>Das Format %1 wird ohne die EXIF-Daten des Fotos (Kamera, Zeit, Ort) geschrieben: Sie gehen verloren.</translation>
    </message>
    <message>
        <source>The %1 format is written without the picture&apos;s comment: it is dropped.</source>
        <translation>Das Format %1 wird ohne den Kommentar des Bildes geschrieben: Er geht verloren.</translation>
    </message>
    <message>
        <source>%1 exists already and is left as it is.</source>
        <translation>%1 gibt es schon; es bleibt, wie es ist.</translation>
    </message>
    <message>
        <source>The %1 format is written without the texts of its file (%2): they are dropped.</source>
        <translation>Das Format %1 wird ohne die Texte seiner Datei (%2) geschrieben: Sie gehen verloren.</translation>
    </message>
    <message>
        <source>The %1 format is written without the picture&apos;s XMP data (title, author, rights, keywords): it is dropped.</source>
        <translation>Das Format %1 wird ohne die XMP-Daten des Bildes (Titel, Urheber, Rechte, Stichwörter) geschrieben: Sie gehen verloren.</translation>
    </message>
    <message>
        <source>The %1 format is written without the photo&apos;s IPTC data (caption, credit, keywords): it is dropped.</source>
        <translation>Das Format %1 wird ohne die IPTC-Daten des Fotos (Beschreibung, Quelle, Stichwörter) geschrieben: Sie gehen verloren.</translation>
    </message>
    <message>
        <source>the TIFF written has no room for its EXIF, XMP and IPTC data</source>
        <translation>das geschriebene TIFF hat keinen Platz für seine EXIF-, XMP- und IPTC-Daten</translation>
    </message>
</context>
<context>
    <name>TPictureView</name>
    <message>
        <source>The picture %1, %2 x %3 pixels, shown at %4%</source>
        <translation>Das Bild %1, %2 x %3 Pixel, gezeigt mit %4%</translation>
    </message>
    <message>
        <source>There is not enough memory to find the region.</source>
        <translation>Der Speicher reicht nicht, um den Bereich zu finden.</translation>
    </message>
    <message>
        <source>There is not enough memory to select that part.</source>
        <translation>Der Speicher reicht nicht, um diesen Teil auszuwählen.</translation>
    </message>
</context>
<context>
    <name>TViewTools</name>
    <message>
        <source>Tools</source>
        <translation>Werkzeuge</translation>
    </message>
    <message>
        <source>Pan</source>
        <translation>Verschieben</translation>
    </message>
    <message>
        <source>Pan: drag the picture (Space or the middle button with any tool)</source>
        <translation>Verschieben: das Bild ziehen (mit jedem Werkzeug Leertaste oder mittlere Maustaste)</translation>
    </message>
    <message>
        <source>Rectangle</source>
        <translation>Rechteck</translation>
    </message>
    <message>
        <source>Rectangle select (R): drag; Shift adds, Ctrl takes away</source>
        <translation>Rechteckauswahl (R): ziehen; Umschalt fügt hinzu, Strg nimmt weg</translation>
    </message>
    <message>
        <source>Ellipse</source>
        <translation>Ellipse</translation>
    </message>
    <message>
        <source>Ellipse select (E): drag; Shift adds, Ctrl takes away</source>
        <translation>Ellipsenauswahl (E): ziehen; Umschalt fügt hinzu, Strg nimmt weg</translation>
    </message>
    <message>
        <source>Fuzzy select (U): click the region to select; Shift adds, Ctrl takes away</source>
        <translation>Zauberstab (U): den Bereich anklicken, der ausgewählt wird; Umschalt fügt hinzu, Strg nimmt weg</translation>
    </message>
    <message>
        <source>Bucket</source>
        <translation>Eimer</translation>
    </message>
    <message>
        <source>Bucket fill (Shift+B): click to fill the region with the fill colour, within the selection</source>
        <translation>Füllen mit dem Eimer (Umschalt+B): klicken, um den Bereich mit der Füllfarbe zu füllen, innerhalb der Auswahl</translation>
    </message>
    <message>
        <source>Colour picker</source>
        <translation>Farbpipette</translation>
    </message>
    <message>
        <source>Colour picker (O): click to make a pixel&apos;s colour the fill colour</source>
        <translation>Farbpipette (O): klicken, um die Farbe eines Pixels zur Füllfarbe zu machen</translation>
    </message>
    <message>
        <source>Tolerance</source>
        <translation>Toleranz</translation>
    </message>
    <message>
        <source>How far each byte of a pixel may lie from the clicked pixel&apos;s (0 to 255)</source>
        <translation>Wie weit jedes Byte eines Pixels von dem des angeklickten Pixels abweichen darf (0 bis 255)</translation>
    </message>
    <message>
        <source>&amp;Tolerance</source>
        <translation>&amp;Toleranz</translation>
    </message>
    <message>
        <source>&amp;Diagonal</source>
        <translation>&amp;Diagonal</translation>
    </message>
    <message>
        <source>Pixels that touch at a corner belong to one region too</source>
        <translation>Pixel, die sich an einer Ecke berühren, gehören auch zu einem Bereich</translation>
    </message>
    <message>
        <source>Grow</source>
        <translation>Erweitern</translation>
    </message>
    <message>
        <source>Widens the regions found by this many pixels, for the fringe of smoothed edges</source>
        <translation>Erweitert die gefundenen Bereiche um so viele Pixel, für den Saum geglätteter Kanten</translation>
    </message>
    <message>
        <source>&amp;Grow</source>
        <translation>&amp;Erweitern</translation>
    </message>
    <message>
        <source>Fuzzy select</source>
        <translation>Zauberstab</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Colours a picture: fills it with a colour or mixes a colour into it.
Without a picture the window opens with its built-in photograph.</source>
        <translation>Färbt ein Bild: füllt es mit einer Farbe oder mischt eine Farbe hinein.
Ohne Bild öffnet sich das Fenster mit seinem eingebauten Foto.</translation>
    </message>
    <message>
        <source>Try &apos;fuellfarbe --help&apos; for more information.</source>
        <translation>„fuellfarbe --help“ gibt weitere Auskunft.</translation>
    </message>
    <message>
        <source>only one picture can be opened at a time</source>
        <translation>es kann nur ein Bild auf einmal geöffnet werden</translation>
    </message>
    <message>
        <source>The window system to open the window on (xcb, wayland, offscreen).</source>
        <translation>Das Fenstersystem, auf dem sich das Fenster öffnet (xcb, wayland, offscreen).</translation>
    </message>
    <message>
        <source>The folder where the window system plugins are looked for.</source>
        <translation>Der Ordner, in dem die Plugins der Fenstersysteme gesucht werden.</translation>
    </message>
    <message>
        <source>The desktop theme the window follows.</source>
        <translation>Das Desktop-Thema, dem das Fenster folgt.</translation>
    </message>
    <message>
        <source>An input device plugin to load as well.</source>
        <translation>Ein Plugin für Eingabegeräte, das zusätzlich geladen wird.</translation>
    </message>
    <message>
        <source>The X display to open the window on, in place of DISPLAY.</source>
        <translation>Das X-Display, auf dem sich das Fenster öffnet, statt DISPLAY.</translation>
    </message>
    <message>
        <source>The window&apos;s size and place (WIDTHxHEIGHT+X+Y).</source>
        <translation>Größe und Ort des Fensters (BREITExHÖHE+X+Y).</translation>
    </message>
    <message>
        <source>The window&apos;s caption in the window system&apos;s lists.</source>
        <translation>Der Titel des Fensters in den Listen des Fenstersystems.</translation>
    </message>
    <message>
        <source>The window&apos;s icon in the window system&apos;s lists.</source>
        <translation>Das Symbol des Fensters in den Listen des Fenstersystems.</translation>
    </message>
    <message>
        <source>The program&apos;s name for the X resources.</source>
        <translation>Der Name des Programms für die X-Ressourcen.</translation>
    </message>
    <message>
        <source>The widget style (Fusion, Windows).</source>
        <translation>Der Stil der Bedienelemente (Fusion, Windows).</translation>
    </message>
    <message>
        <source>A style sheet for the widgets.</source>
        <translation>Ein Style Sheet für die Bedienelemente.</translation>
    </message>
    <message>
        <source>The session to restore.</source>
        <translation>Die Sitzung, die wiederhergestellt wird.</translation>
    </message>
    <message>
        <source>Lays the window out from right to left.</source>
        <translation>Ordnet das Fenster von rechts nach links an.</translation>
    </message>
    <message>
        <source>Never grabs the mouse or the keyboard.</source>
        <translation>Nimmt nie Maus oder Tastatur für sich allein.</translation>
    </message>
    <message>
        <source>Talks to the X server synchronously, for debugging.</source>
        <translation>Spricht synchron mit dem X-Server, zur Fehlersuche.</translation>
    </message>
    <message>
        <source>Qt&apos;s options for the window:</source>
        <translation>Qts Optionen für das Fenster:</translation>
    </message>
    <message>
        <source>no picture file to colour</source>
        <translation>keine Bilddatei zum Färben</translation>
    </message>
    <message>
        <source>name where the results go: -o FILE for one picture, or --output-dir DIR</source>
        <translation>wohin die Ergebnisse gehen: -o DATEI für ein Bild oder --output-dir ORDNER</translation>
    </message>
    <message>
        <source>-o names the result of one picture; for several use --output-dir DIR</source>
        <translation>-o benennt das Ergebnis eines Bildes; für mehrere --output-dir ORDNER</translation>
    </message>
    <message>
        <source>%1 is no folder</source>
        <translation>%1 ist kein Ordner</translation>
    </message>
    <message>
        <source>--format %1: no picture format of that name is written (png, jpg, tif, webp, bmp, ppm, ...)</source>
        <translation>--format %1: kein Bildformat dieses Namens wird geschrieben (png, jpg, tif, webp, bmp, ppm, ...)</translation>
    </message>
    <message>
        <source>--quality %1: give a number from 1 to 100</source>
        <translation>--quality %1: eine Zahl von 1 bis 100 angeben</translation>
    </message>
    <message>
        <source>--jobs %1: give a number of 1 or more</source>
        <translation>--jobs %1: eine Zahl ab 1 angeben</translation>
    </message>
    <message>
        <source>%1 would be written over itself: name a picture as its own result with -o</source>
        <translation>%1 würde mit sich selbst überschrieben: Ein Bild als sein eigenes Ergebnis mit -o benennen</translation>
    </message>
    <message>
        <source>Writes each picture&apos;s result into DIR under the picture&apos;s own name, in its own format.</source>
        <translation>Schreibt das Ergebnis jedes Bildes unter dessen eigenem Namen in ORDNER, in dessen eigenem Format.</translation>
    </message>
    <message>
        <source>Writes the results in the format of the extension EXT (png, jpg, tif, webp, bmp, ...); with --output-dir the names get that extension.</source>
        <translation>Schreibt die Ergebnisse im Format der Endung ENDUNG (png, jpg, tif, webp, bmp, ...); mit --output-dir erhalten die Namen diese Endung.</translation>
    </message>
    <message>
        <source>The quality 1 to 100 of JPEG, WebP, AVIF, HEIC and JPEG XL results (all but JPEG lossless at 100); without it as the window saves: a JPEG&apos;s own quality, a lossless WebP, AVIF or JPEG XL stays lossless, else 90.</source>
        <translation>Die Qualität 1 bis 100 von JPEG-, WebP-, AVIF-, HEIC- und JPEG-XL-Ergebnissen (alle außer JPEG bei 100 verlustfrei); ohne sie wie beim Speichern im Fenster: die eigene Qualität eines JPEG, ein verlustfreies WebP, AVIF oder JPEG XL bleibt verlustfrei, sonst 90.</translation>
    </message>
    <message>
        <source>Colours N pictures at the same time (the machine&apos;s cores without it).</source>
        <translation>Färbt N Bilder gleichzeitig (ohne Angabe so viele, wie der Rechner Kerne hat).</translation>
    </message>
    <message>
        <source>Shows no progress, even on a terminal.</source>
        <translation>Zeigt keinen Fortschritt, auch nicht auf einem Terminal.</translation>
    </message>
    <message>
        <source>--%1 goes with --fill or --mix, which colour files without a window</source>
        <translation>--%1 gehört zu --fill oder --mix, die Dateien ohne Fenster färben</translation>
    </message>
    <message>
        <source>%1 would be written over %2, a picture this run reads</source>
        <translation>%1 würde über %2 geschrieben, ein Bild, das dieser Lauf liest</translation>
    </message>
    <message>
        <source>--%1 goes with --output-dir; -o names a file that is replaced as it is</source>
        <translation>--%1 gehört zu --output-dir; -o nennt eine Datei, die so ersetzt wird</translation>
    </message>
    <message>
        <source>%1 climbs out of the current folder: --keep-folders places only pictures below it, or named from the root, under DIR</source>
        <translation>%1 führt aus dem aktuellen Ordner hinaus: --keep-folders legt nur Bilder darunter, oder von der Wurzel aus genannte, unter ORDNER ab</translation>
    </message>
    <message>
        <source>With --output-dir, writes each result under the picture&apos;s own path in DIR (a/b.png to DIR/a/b.png), making the folders it needs.</source>
        <translation>Schreibt mit --output-dir jedes Ergebnis unter dem eigenen Pfad des Bildes in ORDNER (a/b.png nach ORDNER/a/b.png) und legt die nötigen Ordner an.</translation>
    </message>
    <message>
        <source>With --output-dir, replaces files that are in DIR already; without it they are left as they are and their pictures fail.</source>
        <translation>Ersetzt mit --output-dir Dateien, die schon in ORDNER sind; ohne es bleiben sie, wie sie sind, und ihre Bilder scheitern.</translation>
    </message>
    <message>
        <source>Writes a picture over itself even where its format loses part of it (other pages or frames, transparency, more than 8 bits a channel, EXIF, comment, colour profile).</source>
        <translation>Schreibt ein Bild auch dort über sich selbst, wo sein Format einen Teil davon verliert (weitere Seiten oder Einzelbilder, Transparenz, mehr als 8 Bit je Kanal, EXIF, Kommentar, Farbprofil).</translation>
    </message>
    <message>
        <source>-o %1 names the %2 format, and --format %3 the %4 format</source>
        <translation>-o %1 nennt das Format %2 und --format %3 das Format %4</translation>
    </message>
    <message>
        <source>COLOUR</source>
        <translation>FARBE</translation>
    </message>
    <message>
        <source>FILE</source>
        <translation>DATEI</translation>
    </message>
    <message>
        <source>DIR</source>
        <translation>ORDNER</translation>
    </message>
    <message>
        <source>EXT</source>
        <translation>ENDUNG</translation>
    </message>
    <message>
        <source>N</source>
        <translation>N</translation>
    </message>
    <message>
        <source>PICTURE</source>
        <translation>BILD</translation>
    </message>
    <message>
        <source>[PICTURE...]</source>
        <translation>[BILD...]</translation>
    </message>
    <message>
        <source>%1 is followed by %2 before any step: a region option chooses the pixels of the --fill and --mix steps after it</source>
        <translation>auf %1 folgt %2 vor jedem Schritt: eine Bereichsoption wählt die Pixel der Schritte --fill und --mix nach ihr</translation>
    </message>
    <message>
        <source>%1: give X,Y, the column and the row of a pixel, counted from 0 at the top left</source>
        <translation>%1: X,Y angeben, Spalte und Zeile eines Pixels, gezählt ab 0 oben links</translation>
    </message>
    <message>
        <source>%1: give WIDTHxHEIGHT+X+Y, a width and a height of 1 or more and the top left pixel (offsets may be negative: 10x10-5-5)</source>
        <translation>%1: BREITExHÖHE+X+Y angeben, eine Breite und Höhe ab 1 und das Pixel oben links (der Versatz darf negativ sein: 10x10-5-5)</translation>
    </message>
    <message>
        <source>%1 comes after the last step: a region option chooses the pixels of the --fill and --mix steps after it</source>
        <translation>%1 kommt nach dem letzten Schritt: eine Bereichsoption wählt die Pixel der Schritte --fill und --mix nach ihr</translation>
    </message>
    <message>
        <source>--tolerance %1: give a number from 0 to 255</source>
        <translation>--tolerance %1: eine Zahl von 0 bis 255 angeben</translation>
    </message>
    <message>
        <source>--grow %1: give a number from 0 to 100</source>
        <translation>--grow %1: eine Zahl von 0 bis 100 angeben</translation>
    </message>
    <message>
        <source>With --fill or --mix it colours picture files without a window, each step in the order given:
  fuellfarbe --fill COLOUR [--mix COLOUR ...] -o RESULT PICTURE
  fuellfarbe --mix COLOUR [--fill COLOUR ...] --output-dir DIR [--keep-folders] PICTURE...
  fuellfarbe --at X,Y --fill COLOUR [--region WxH+X+Y --mix COLOUR ...] -o RESULT PICTURE
COLOUR is #rgb, #rrggbb, a colour name (red, cornflowerblue) or a colour code
(0x000000FF for red, 0x8000000F for the button face). Exit status: 0 when every
picture was written, 1 when any failed, 2 for a wrong command line.</source>
        <translation>Mit --fill oder --mix färbt es Bilddateien ohne Fenster, jeden Schritt in der angegebenen Folge:
  fuellfarbe --fill FARBE [--mix FARBE ...] -o ERGEBNIS BILD
  fuellfarbe --mix FARBE [--fill FARBE ...] --output-dir ORDNER [--keep-folders] BILD...
  fuellfarbe --at X,Y --fill FARBE [--region BxH+X+Y --mix FARBE ...] -o ERGEBNIS BILD
FARBE ist #rgb, #rrggbb, ein Farbname (red, cornflowerblue) oder ein Farbcode
(0x000000FF für Rot, 0x8000000F für die Schaltflächenfarbe). Rückgabewert: 0, wenn jedes
Bild geschrieben wurde, 1, wenn eines scheiterte, 2 bei falscher Kommandozeile.</translation>
    </message>
    <message>
        <source>Limits the --fill and --mix steps after it to the rectangle of WIDTHxHEIGHT pixels whose top left pixel is X, Y (10x20+5+5; offsets may be negative), clipped to the picture.</source>
        <translation>Beschränkt die Schritte --fill und --mix nach ihr auf das Rechteck von BREITExHÖHE Pixeln, dessen Pixel oben links X, Y ist (10x20+5+5; der Versatz darf negativ sein), auf das Bild zugeschnitten.</translation>
    </message>
    <message>
        <source>WxH+X+Y</source>
        <translation>BxH+X+Y</translation>
    </message>
    <message>
        <source>Limits the steps after it to the pixels whose centres lie in the ellipse inscribed in that rectangle.</source>
        <translation>Beschränkt die Schritte nach ihr auf die Pixel, deren Mitten in der Ellipse liegen, die diesem Rechteck einbeschrieben ist.</translation>
    </message>
    <message>
        <source>Limits the steps after it to the contiguous region at pixel X, Y (0, 0 is the top left of the picture as it opens): the pixels reached from it through pixels whose every byte differs from its own by at most the tolerance. It is found once, before the first step after it.</source>
        <translation>Beschränkt die Schritte nach ihr auf den zusammenhängenden Bereich am Pixel X, Y (0, 0 ist oben links im Bild, wie es sich öffnet): die Pixel, die von ihm aus über Pixel erreicht werden, deren jedes Byte höchstens um die Toleranz von seinem abweicht. Er wird einmal gesucht, vor dem ersten Schritt nach ihr.</translation>
    </message>
    <message>
        <source>X,Y</source>
        <translation>X,Y</translation>
    </message>
    <message>
        <source>The steps after it colour every pixel again.</source>
        <translation>Die Schritte nach ihr färben wieder jedes Pixel.</translation>
    </message>
    <message>
        <source>How far, 0 to 255, each byte of a pixel may lie from the clicked pixel&apos;s for --at (16 without it), for the whole run.</source>
        <translation>Wie weit, 0 bis 255, jedes Byte eines Pixels für --at von dem des angeklickten Pixels abweichen darf (ohne Angabe 16), für den ganzen Lauf.</translation>
    </message>
    <message>
        <source>T</source>
        <translation>T</translation>
    </message>
    <message>
        <source>With --at, pixels that touch at a corner are connected too, not only those that share an edge.</source>
        <translation>Mit --at hängen auch Pixel zusammen, die sich an einer Ecke berühren, nicht nur die mit gemeinsamer Kante.</translation>
    </message>
    <message>
        <source>- (standard input) is read once: name it once</source>
        <translation>- (die Standardeingabe) wird einmal gelesen: nennen Sie sie einmal</translation>
    </message>
    <message>
        <source>- (standard input) has no name for --output-dir to give its result: name it with -o FILE or -o -</source>
        <translation>- (die Standardeingabe) hat keinen Namen, den --output-dir ihrem Ergebnis geben könnte: benennen Sie es mit -o DATEI oder -o -</translation>
    </message>
    <message>
        <source>-o - writes the result to standard output: name its format with --format EXT</source>
        <translation>-o - schreibt das Ergebnis in die Standardausgabe: nennen Sie sein Format mit --format ENDUNG</translation>
    </message>
    <message>
        <source>-o - writes the picture to standard output, which is a terminal here: send it to a file or a pipe</source>
        <translation>-o - schreibt das Bild in die Standardausgabe, die hier ein Terminal ist: leiten Sie es in eine Datei oder eine Pipe</translation>
    </message>
    <message>
        <source>Writes the one picture&apos;s result to FILE, in the format its extension names (PNG where it has none). The picture itself is written over only where FILE names it. - writes standard output, in the format --format names.</source>
        <translation>Schreibt das Ergebnis des einen Bildes nach DATEI, im Format, das seine Endung nennt (PNG ohne Endung). Das Bild selbst wird nur überschrieben, wo DATEI es nennt. - schreibt in die Standardausgabe, im Format, das --format nennt.</translation>
    </message>
    <message>
        <source>The one picture file the window opens (PNG, JPEG, BMP, GIF, TIFF, WebP, ...); with --fill or --mix, any number of picture files to colour, - for standard input, and pipes.</source>
        <translation>Die eine Bilddatei, die das Fenster öffnet (PNG, JPEG, BMP, GIF, TIFF, WebP, ...); mit --fill oder --mix beliebig viele Bilddateien, die gefärbt werden, - für die Standardeingabe, und Pipes.</translation>
    </message>
    <message>
        <source>Fills the pixels with COLOUR (every pixel, or the region option&apos;s before it); the alpha stays.</source>
        <translation>Füllt die Pixel mit FARBE (jedes Pixel oder die der Bereichsoption davor); der Alphakanal bleibt.</translation>
    </message>
    <message>
        <source>ORs COLOUR&apos;s blue, green and red bytes into the pixels (every pixel, or the region option&apos;s before it).</source>
        <translation>Verknüpft Blau-, Grün- und Rot-Byte von FARBE mit den Pixeln durch ODER (jedes Pixel oder die der Bereichsoption davor).</translation>
    </message>
    <message>
        <source>Widens every region by N pixels, 0 to 100, in every direction (0 without it): the fringe of smoothed edges is coloured too.</source>
        <translation>Erweitert jeden Bereich um N Pixel, 0 bis 100, in jede Richtung (ohne Angabe 0): der Saum geglätteter Kanten wird mitgefärbt.</translation>
    </message>
</context>
</TS>
