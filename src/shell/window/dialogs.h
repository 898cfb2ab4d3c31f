// The four modal dialogs: RS232 Settings, About, KISS ON sequence and
// Initial QX settings.
//
// Each is a TemplateDialog (its controls come from resources/dialogs.h)
// that moves values between its controls and the working state of
// dialog_state.h; exec() returns the dialog's number: 1 OK, 2 Cancel, and
// for the KISS ON sequence the length stored or 65535. Escape and the title
// bar's close button are Cancel where the dialog has one, and OK in the
// About box, which has nothing to cancel.
#pragma once

#include <QLineEdit>
#include <string>

#include "shell/window/dialog_builder.h"
#include "shell/window/dialog_state.h"

class Rs232Dialog : public TemplateDialog {
public:
    // Works on the caller's record; OK writes the choice into it.
    Rs232Dialog(uint16_t* port, uint32_t* rate, QWidget* owner);
    const Rs232Working& working() const { return working_; }

    void accept() override;  // OK
    void reject() override;  // CANCEL

private:
    // Writes the device fields the user changed into ZORVAN2.PORTS; false
    // (and the field has the focus) when one is not a device.
    bool SaveDevices();

    uint16_t* port_;
    uint32_t* rate_;
    Rs232Working working_;
    std::string shownDevice_[4];
};

class AboutDialog : public TemplateDialog {
public:
    explicit AboutDialog(QWidget* owner);
    void accept() override;
    void reject() override { accept(); }
};

class KissOnDialog : public TemplateDialog {
public:
    explicit KissOnDialog(QWidget* owner);
    void accept() override;
    void reject() override;

protected:
    // Ctrl+Tab in the sequence field types a tab character; Tab alone moves
    // the focus on, as in every other field.
    bool eventFilter(QObject* watched, QEvent* event) override;
};

class InitialSettingsDialog : public TemplateDialog {
public:
    explicit InitialSettingsDialog(QWidget* owner);
    const InitialWorking& working() const { return working_; }
    InitialOutcome outcome() const { return outcome_; }

    void accept() override;
    void reject() override;

private:
    void SpinChanged();

    InitialWorking working_;
    InitialOutcome outcome_ = InitialOutcome::Unchanged;
};

// The RS232 dialog as SetupComPort asks for it (front_end.h).
int RunRs232Dialog(uint16_t* comPort, uint32_t* baudRate);
