#include "data_exchange.h"

#include "dialog_builder.h"
#include "dialog_services.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <limits>

namespace zarvex::ui {

std::optional<std::int32_t> ParseBoxInteger(const QString& text)
{
    const QString s = text.left(63);
    qsizetype i = 0;
    while (i < s.size() && s[i].isSpace())
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) {
        negative = s[i] == QLatin1Char('-');
        ++i;
    }
    const auto isDigit = [&](qsizetype k) { return k < s.size() && s[k] >= QLatin1Char('0') && s[k] <= QLatin1Char('9'); };
    if (!isDigit(i))
        return std::nullopt;
    // Accumulated as a magnitude in 64 bits and stopped at the first value past the 32-bit
    // range, so no length of digits can overflow.
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    for (; isDigit(i); ++i)
        magnitude = std::min<std::int64_t>(magnitude * 10 + (s[i].unicode() - '0'), kLimit);
    if (negative)
        return static_cast<std::int32_t>(-magnitude); // -2^31 is the lowest, and representable
    return static_cast<std::int32_t>(std::min<std::int64_t>(magnitude, kLimit - 1));
}

DataExchange::DataExchange(QWidget& dialog, const ControlSet& controls, DialogServices& services, Direction direction)
    : dialog_(dialog), controls_(controls), services_(services), direction_(direction)
{
}

QWidget* DataExchange::ControlById(int id) const { return controls_.Control(id); }

void DataExchange::Fail(const QString& message)
{
    services_.ShowMessage(&dialog_, message, MessageIcon::Warning);
    // Back to the box the user has to correct, its text selected.
    if (auto* edit = controls_.Get<QLineEdit>(lastEditId_)) {
        edit->setFocus();
        edit->selectAll();
    }
    failed_ = true;
}

void DataExchange::Radio(int firstId, std::int32_t& value)
{
    if (failed_)
        return;
    const auto& buttons = controls_.RadioGroup(firstId);
    if (IsReading()) {
        value = -1;
        for (std::size_t i = 0; i < buttons.size(); ++i)
            if (buttons[i]->isChecked())
                value = static_cast<std::int32_t>(i);
        return;
    }
    // An exclusive group cannot be emptied, so a value outside the group clears it with the
    // exclusivity lifted for the moment.
    QButtonGroup* group = buttons.empty() ? nullptr : buttons.front()->group();
    if (group)
        group->setExclusive(false);
    for (std::size_t i = 0; i < buttons.size(); ++i)
        buttons[i]->setChecked(static_cast<std::int32_t>(i) == value);
    if (group)
        group->setExclusive(true);
}

void DataExchange::Text(int id, std::int32_t& value)
{
    if (failed_)
        return;
    lastEditId_ = id;
    auto* edit = controls_.Get<QLineEdit>(id);
    if (edit == nullptr)
        return;
    if (!IsReading()) {
        edit->setText(QString::number(value));
        return;
    }
    if (const auto parsed = ParseBoxInteger(edit->text()))
        value = *parsed;
    else
        Fail(QString::fromUtf8(kMsgEnterInteger));
}

void DataExchange::Text(int id, QString& value)
{
    if (failed_)
        return;
    QWidget* w = ControlById(id);
    if (auto* label = qobject_cast<QLabel*>(w)) {
        if (IsReading()) {
            value = label->text();
        } else {
            label->setText(value);
            // A label named for screen readers (the status line) reads its text as the
            // description, so that an empty line still has a name.
            if (!label->accessibleName().isEmpty())
                label->setAccessibleDescription(value);
        }
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        lastEditId_ = id;
        if (IsReading())
            value = edit->text();
        else
            edit->setText(value);
    }
}

void DataExchange::MinMax(std::int32_t value, std::int32_t min, std::int32_t max)
{
    if (failed_ || !IsReading())
        return;
    if (value < min || value > max)
        Fail(QString::fromUtf8(kMsgEnterIntegerBetween).arg(min).arg(max));
}

} // namespace zarvex::ui
