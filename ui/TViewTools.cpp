/*
 * Fills a tool bar with one checkable action per tool and, after a separator, the fields that say
 * how regions are found. A choice by mouse or key arrives through the action's triggered signal at
 * SetTool, which code may also call directly; it keeps the checked action and FTool in step and
 * announces a real change with ToolChanged. The field values are not announced: callers read them
 * through Rules and Grow when they need them. An event filter on the fields turns the keys that
 * end an entry into Done.
 */
#include "ui/TViewTools.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QSpinBox>

TViewTools::TViewTools(QWidget* parent)
    : QToolBar(parent)
{
    setObjectName(QStringLiteral("ViewTools"));
    setAccessibleName(tr("Tools"));
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    FGroup = new QActionGroup(this);
    struct TEntry {
        TTool Tool;
        QString Text;
        QKeySequence Key;
        QString Tip;
    };
    const TEntry entries[] = {
        { TTool::Pan, tr("Pan"), {}, tr("Pan: drag the picture (Space or the middle button with any tool)") },
        { TTool::Rectangle, tr("Rectangle"), QKeySequence(Qt::Key_R),
            tr("Rectangle select (R): drag; Shift adds, Ctrl takes away") },
        { TTool::Ellipse, tr("Ellipse"), QKeySequence(Qt::Key_E),
            tr("Ellipse select (E): drag; Shift adds, Ctrl takes away") },
        { TTool::Region, tr("Fuzzy select"), QKeySequence(Qt::Key_U),
            tr("Fuzzy select (U): click the region to select; Shift adds, Ctrl takes away") },
        { TTool::Bucket, tr("Bucket"), QKeySequence(Qt::SHIFT | Qt::Key_B),
            tr("Bucket fill (Shift+B): click to fill the region with the fill colour, within the selection") },
        { TTool::Picker, tr("Colour picker"), QKeySequence(Qt::Key_O),
            tr("Colour picker (O): click to make a pixel's colour the fill colour") },
    };
    for (const TEntry& entry : entries) {
        QAction* action = addAction(entry.Text);
        action->setCheckable(true);
        // FTool is still Pan here, so Pan starts checked; the exclusive group then unchecks the
        // old tool whenever another is checked.
        action->setChecked(entry.Tool == FTool);
        action->setShortcut(entry.Key);
        action->setToolTip(entry.Tip);
        action->setData(static_cast<int>(entry.Tool));
        FGroup->addAction(action);
        // The tool is copied into the lambda, because entry refers to an array that is gone once
        // the constructor returns. Only triggered is connected, which setChecked does not emit, so
        // SetTool cannot call itself through it.
        connect(action, &QAction::triggered, this, [this, tool = entry.Tool] { SetTool(tool); });
    }
    addSeparator();
    const auto labelled = [this](const QString& text, QWidget* field) {
        auto* label = new QLabel(text, this);
        label->setBuddy(field);
        addWidget(label);
        addWidget(field);
    };
    // The fields take the focus by a click or their labels' keys (Alt+T,
    // Alt+D, Alt+G), never by opening the view, and give it back to the
    // picture on Return or Esc, so that the view's keys stay its own.
    const auto field = [this](QWidget* widget) {
        widget->setFocusPolicy(Qt::ClickFocus);
        widget->installEventFilter(this);
    };
    FTolerance = new QSpinBox(this);
    FTolerance->setRange(0, MaxTolerance);
    FTolerance->setValue(TRegionRules().Tolerance);
    FTolerance->setAccessibleName(tr("Tolerance"));
    FTolerance->setToolTip(tr("How far each byte of a pixel may lie from the clicked pixel's (0 to 255)"));
    labelled(tr("&Tolerance"), FTolerance);
    field(FTolerance);
    FDiagonal = new QCheckBox(tr("&Diagonal"), this);
    FDiagonal->setToolTip(tr("Pixels that touch at a corner belong to one region too"));
    addWidget(FDiagonal);
    field(FDiagonal);
    FGrow = new QSpinBox(this);
    // No value is set, so the growth starts at 0.
    FGrow->setRange(0, MaxGrow);
    FGrow->setAccessibleName(tr("Grow"));
    FGrow->setToolTip(tr("Widens the regions found by this many pixels, for the fringe of smoothed edges"));
    labelled(tr("&Grow"), FGrow);
    field(FGrow);
    for (QAction* action : actions())
        if (QWidget* button = widgetForAction(action))
            button->setFocusPolicy(Qt::NoFocus);
}

bool TViewTools::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
            // The key is swallowed below and never reaches the spin box, so typed text must be
            // turned into its value first, for Esc as well as Return. For the check box the cast
            // gives null.
            if (auto* spin = qobject_cast<QSpinBox*>(watched))
                spin->interpretText();
            emit Done();
            return true;
        }
    }
    return QToolBar::eventFilter(watched, event);
}

void TViewTools::SetTool(TTool tool)
{
    // Done even when the tool stays the same; the return below then keeps ToolChanged from being
    // emitted twice for one tool.
    if (QAction* action = ActionFor(tool))
        action->setChecked(true);
    if (tool == FTool)
        return;
    FTool = tool;
    emit ToolChanged(tool);
}

TRegionRules TViewTools::Rules() const
{
    return { FTolerance->value(), FDiagonal->isChecked() };
}

int TViewTools::Grow() const
{
    return FGrow->value();
}

QAction* TViewTools::ActionFor(TTool tool) const
{
    // Searches the group, not the whole bar: the separator and the fields' actions carry no data,
    // which would read as 0 and match Pan.
    for (QAction* action : FGroup->actions())
        if (action->data().toInt() == static_cast<int>(tool))
            return action;
    return nullptr;
}
