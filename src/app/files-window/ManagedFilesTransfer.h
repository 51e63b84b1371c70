#pragma once
// The files window's transfer area and its choosers' texts: the running copy or delete as a
// progress ring that stops it when clicked, then its outcome (a check mark that clears itself, or
// the failure with Try Again while the session can retry); the upload and copy choosers' messages.

#include "app/files/ManagedFilesSession.h"

#include <QAbstractButton>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace tandril {

namespace lumo {
class LumoConfirmInPlace;
}

namespace ManagedFilesTransferTexts {
// "Copying …", "Copying to <device>: …" or "Deleting …".
QString words(const ManagedFilesSession::Transfer& transfer, const std::string& deviceName);
// The share done as a whole percentage, halves away from zero; 0 without a total.
int percent(std::optional<double> fraction);
std::optional<double> fraction(const ManagedFilesSession::Transfer& transfer);
QString ringTooltip(const QString& words, std::optional<double> fraction);
// The choosers' messages: the current folder (or the device) to copy to; what is being saved.
QString uploadMessage(const std::optional<ManagedFilesSession::Location>& current, const std::string& deviceName);
QString downloadMessage(const std::vector<ManagedFileItem>& items);
}  // namespace ManagedFilesTransferTexts

// The ring: a 16-point circle filling clockwise from the top; hovering shows the stop glyph.
class FilesTransferRing : public QAbstractButton {
public:
    explicit FilesTransferRing(QWidget* parent = nullptr);
    void set(std::optional<double> fraction, const QString& words);
    std::optional<double> fraction() const { return fraction_; }
    bool hovering() const { return hovering_; }
    QSize sizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::optional<double> fraction_;
    bool hovering_ = false;
};

// Follows a session's transfer and outcome: the ring, the outcome, or nothing.
class FilesTransferControl : public QWidget {
public:
    explicit FilesTransferControl(QWidget* parent = nullptr);
    void update(ManagedFilesSession& session);
    FilesTransferRing* ring() const { return ring_; }
    lumo::LumoConfirmInPlace* outcome() const { return outcome_; }

private:
    std::weak_ptr<ManagedFilesSession> session_;
    FilesTransferRing* ring_;
    lumo::LumoConfirmInPlace* outcome_ = nullptr;
    std::optional<ManagedFilesSession::TransferOutcome> shown_;
};

}  // namespace tandril
