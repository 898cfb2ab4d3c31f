// Dialogs made from the templates in resources/dialogs.h.
//
// A TemplateDialog lays its controls out from the template, converting
// dialog units with the metrics of its font (a quarter of the average
// character width across, an eighth of the line height up) and turning the
// template's lower-left origin into the toolkit's upper-left one. Each
// control with an id gets the object name "control<id>" and the property
// "controlId", so the dialog code and the tests look it up by its number.
// Radio buttons of one template group form one exclusive group that may
// also have no button selected.
//
// A dialog is never narrower than its title needs in the window manager's
// title bar; where the template is narrower, its controls keep their places
// relative to each other and are centred in the wider dialog.
#pragma once

#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QSpinBox>
#include <map>

#include "resources/dialogs.h"

class QButtonGroup;

// A spin button whose entry field takes at most a given number of characters.
class LimitedSpinBox : public QSpinBox {
public:
    using QSpinBox::QSpinBox;
    void setTextLimit(int characters);
    int textLimit() const;
    // The entry field: it reports every edit, also one that is not (yet) a
    // number, where the spin button itself stays silent.
    QLineEdit* field() const { return lineEdit(); }
};

// A group box as the templates were drawn: the title at the top of the
// box's rectangle and the frame's top line through the middle of the title,
// so the first row of controls, placed below the title, clears both. (The
// toolkit's own box puts the line below the title, where the templates have
// their first row.)
class TemplateFrame : public QGroupBox {
public:
    using QGroupBox::QGroupBox;
    // In this widget's coordinates: the frame, and the title's text (empty
    // for a box without one).
    QRect frameRect() const;
    QRect titleRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class TemplateDialog : public QDialog {
public:
    TemplateDialog(const DialogTemplate& layout, QWidget* owner);

    // The control with `id`, or nullptr.
    QWidget* control(int id) const;
    template <class T>
    T* controlAs(int id) const {
        return dynamic_cast<T*>(control(id));
    }
    // The buttons of radio group `group` of the template.
    QButtonGroup* radioGroup(int group) const;

    // A template unit in pixels, for the rendering of this dialog's font.
    int unitsToPixelsX(int units) const;
    int unitsToPixelsY(int units) const;

    const DialogTemplate& layout() const { return layout_; }

    // The width a title bar needs to show `title` whole: the text in a bold
    // rendering of `font` (title bars use a bold face of about the dialog
    // font's size) and room for the window manager's icon and buttons.
    static int TitleBarWidth(const QString& title, const QFont& font);

protected:
    void showEvent(QShowEvent* event) override;

private:
    const DialogTemplate& layout_;
    std::map<int, QWidget*> controls_;
    std::map<int, QButtonGroup*> groups_;
};
