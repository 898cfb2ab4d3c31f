// Laying out a dialog from its template.
#include "shell/window/dialog_builder.h"

#include <QButtonGroup>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <qdrawutil.h>
#include <algorithm>

#include "shell/window/window_hints.h"

void LimitedSpinBox::setTextLimit(int characters) { lineEdit()->setMaxLength(characters); }

int LimitedSpinBox::textLimit() const { return lineEdit()->maxLength(); }

QRect TemplateFrame::titleRect() const {
    if (title().isEmpty()) return {};
    QFontMetrics fm(font());
    return {fm.averageCharWidth(), 0, fm.horizontalAdvance(title()), fm.height()};
}

QRect TemplateFrame::frameRect() const {
    int middle = QFontMetrics(font()).height() / 2;
    return {0, middle, width(), height() - middle};
}

void TemplateFrame::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // An etched line, drawn here rather than by the style: styles move a
    // titled box's frame down below the title.
    qDrawShadeRect(&p, frameRect(), palette(), true, 1, 0);
    QRect text = titleRect();
    if (text.isEmpty()) return;
    // The line stops short of the title on both sides.
    int gap = QFontMetrics(font()).averageCharWidth() / 2;
    p.fillRect(text.adjusted(-gap, 0, gap, 0), palette().window());
    style()->drawItemText(&p, text, Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(),
                          title(), QPalette::WindowText);
}

int TemplateDialog::TitleBarWidth(const QString& title, const QFont& font) {
    QFont bold = font;
    bold.setBold(true);
    QFontMetrics fm(bold);
    // The window manager draws the title in a font of its own, at its own
    // resolution: a quarter more than the text takes here. Then the window
    // icon and up to three buttons, the borders and the label's padding:
    // eight line heights.
    return fm.horizontalAdvance(title) * 5 / 4 + 8 * fm.height();
}

TemplateDialog::TemplateDialog(const DialogTemplate& layout, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint),
      layout_(layout) {
    QString title = QString::fromLatin1(layout.title);
    setWindowTitle(title);
    setModal(true);
    setProperty("resourceId", layout.resource);
    int templateWidth = unitsToPixelsX(layout.cx);
    int width = std::max(templateWidth, TitleBarWidth(title, font()));
    int shift = (width - templateWidth) / 2;
    setFixedSize(width, unitsToPixelsY(layout.cy));

    std::vector<QWidget*> frames;
    for (int i = 0; i < layout.count; ++i) {
        const ControlTemplate& c = layout.controls[i];
        QString text = QString::fromLatin1(c.text);
        QWidget* w = nullptr;
        switch (c.kind) {
            case ControlKind::GroupBox: {
                auto* box = new TemplateFrame(text, this);
                frames.push_back(box);
                w = box;
                break;
            }
            case ControlKind::RadioButton: {
                auto* radio = new QRadioButton(text, this);
                // Exclusivity comes from the template's group, not from the
                // common parent: one dialog holds several groups.
                radio->setAutoExclusive(false);
                QButtonGroup*& group = groups_[c.group];
                if (!group) {
                    group = new QButtonGroup(this);
                    group->setExclusive(true);
                }
                group->addButton(radio, c.id);
                w = radio;
                break;
            }
            case ControlKind::PushButton: {
                auto* button = new QPushButton(text, this);
                button->setAutoDefault(false);
                if (c.style & kStyleDefault) button->setDefault(true);
                w = button;
                break;
            }
            case ControlKind::StaticText: {
                auto* label = new QLabel(text, this);
                label->setAlignment((c.style & kStyleCentred) ? Qt::AlignCenter
                                                              : Qt::AlignLeft | Qt::AlignVCenter);
                w = label;
                break;
            }
            case ControlKind::MultiLineEntry: {
                auto* edit = new QPlainTextEdit(this);
                edit->setLineWrapMode(QPlainTextEdit::NoWrap);
                edit->setWordWrapMode(QTextOption::NoWrap);
                edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
                edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
                w = edit;
                break;
            }
            case ControlKind::SpinButton: {
                auto* spin = new LimitedSpinBox(this);
                spin->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
                w = spin;
                break;
            }
            case ControlKind::EntryField: {
                auto* edit = new QLineEdit(text, this);
                w = edit;
                break;
            }
        }
        int top = unitsToPixelsY(layout.cy) - unitsToPixelsY(c.y + c.cy);
        int left = shift + unitsToPixelsX(c.x);
        w->setGeometry(left, top, shift + unitsToPixelsX(c.x + c.cx) - left,
                       unitsToPixelsY(c.y + c.cy) - unitsToPixelsY(c.y));
        if (c.id != 0) {
            w->setObjectName(QStringLiteral("control%1").arg(c.id));
            w->setProperty("controlId", c.id);
            controls_[c.id] = w;
        }
    }
    // Frames are drawn behind the controls they surround, whatever their
    // place in the template, so they never take a click meant for a button.
    for (QWidget* frame : frames) frame->lower();
}

void TemplateDialog::showEvent(QShowEvent* event) {
    FixedSizeHints(this, false);
    QDialog::showEvent(event);
}

QWidget* TemplateDialog::control(int id) const {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

QButtonGroup* TemplateDialog::radioGroup(int group) const {
    auto it = groups_.find(group);
    return it == groups_.end() ? nullptr : it->second;
}

int TemplateDialog::unitsToPixelsX(int units) const {
    return units * QFontMetrics(font()).averageCharWidth() / 4;
}

int TemplateDialog::unitsToPixelsY(int units) const {
    return units * QFontMetrics(font()).height() / 8;
}
