// The window in the user's language, as the program sets it up at start:
// Qt's own dialog texts follow LANG, the program's own texts too (German, or
// English for any other language), the stored window's captions stay as
// they are. Run under LANG=de_DE.UTF-8, en_US.UTF-8 and fr_FR.UTF-8.

#include "modal_answers.h"

#include "ui/StartUp.h"
#include "ui/Unit1.h"
#include "ui/WidgetColours.h"

#include <QAbstractButton>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QLocale>
#include <QTest>

// QTest calls initTestCase once before the tests, and each test then builds a TForm1 of its own.
// The expected texts are chosen at run time from the current locale, so one binary serves all
// three runs.
class LanguageTest : public QObject {
    Q_OBJECT

    bool German() const { return QLocale().language() == QLocale::German; }

private slots:
    void initTestCase()
    {
        InstallTranslations();
        InstallDesktopSysColors();
        const QByteArray lang = qgetenv("LANG");
        QVERIFY2(lang.startsWith("de") || lang.startsWith("en") || lang.startsWith("fr"),
            "run under LANG=de_..., en_... or fr_...");
        // German() goes by QLocale, not by LANG, so the two must agree or every expectation below
        // would be picked for the wrong language. A failure here makes QTest skip the tests.
        QCOMPARE(German(), lang.startsWith("de"));
    }

    void ourOwnTextsFollowTheLanguage()
    {
        TForm1 form;
        QCOMPARE(form.FileOpen1->text(), German() ? QStringLiteral("Öffnen...") : QStringLiteral("Open..."));
        QCOMPARE(form.EditUndo1->text(), German() ? QStringLiteral("Rückgängig") : QStringLiteral("Undo"));
        // Looked up by context and source text. A lookup that finds nothing returns the source
        // text, so a mismatch shows only in the German run.
        QCOMPARE(QCoreApplication::translate("TForm1", "The clipboard holds no picture to paste."),
            German() ? QStringLiteral("Die Zwischenablage enthält kein Bild zum Einfügen.")
                     : QStringLiteral("The clipboard holds no picture to paste."));
        // The caption while a load lasts.
        QCOMPARE(QCoreApplication::translate("TForm1", "Loading %1...").arg("coffee.jpg"),
            German() ? QStringLiteral("coffee.jpg wird geladen...") : QStringLiteral("Loading coffee.jpg..."));
    }

    // No branch on German() here: the same literals must hold in all three runs.
    void theStoredWindowKeepsItsCaptions()
    {
        TForm1 form;
        QCOMPARE(form.windowTitle(), QStringLiteral("Form1"));
        QCOMPARE(form.Button1->text(), QStringLiteral("Fuellen"));
        QCOMPARE(form.Button2->text(), QStringLiteral("Farbe waehlen"));
        QCOMPARE(form.Button3->text(), QStringLiteral("Mischen"));
        QCOMPARE(form.Label1->text(), QStringLiteral("Des is de Fuell-Farbe"));
        QCOMPARE(form.Image1->accessibleName(), QStringLiteral("Bild"));
    }

    void qtsDialogsFollowTheLanguage()
    {
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QStringList buttons;
        // Set up before the click, because the answer runs from the dialog's own event loop. It
        // fills `buttons` by reference, and Escape ends the dialog so that Button2Click can
        // return.
        AnswerNextModal([&](QWidget* dialog) {
            for (auto* box : dialog->findChildren<QDialogButtonBox*>())
                for (QAbstractButton* button : box->buttons())
                    buttons << button->text().remove(QLatin1Char('&'));
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        form.Button2Click();
        // French has its own word here, since this text comes from Qt's catalogue, while the
        // program's own texts are English under fr_FR.
        const QString cancel = German()               ? QStringLiteral("Abbrechen")
            : QLocale().language() == QLocale::French ? QStringLiteral("Annuler")
                                                      : QStringLiteral("Cancel");
        QVERIFY2(buttons.contains(cancel), qPrintable(buttons.join(QLatin1String(", "))));
    }
};

QTEST_MAIN(LanguageTest)
#include "language_test.moc"
