#pragma once

// Exchange of values between a dialog's controls and its members, step by step, in one
// direction. Reading validates as it goes: the first step that fails shows its message and
// every later step does nothing, so the members read before it keep their new values and the
// rest keep their old ones. Writing cannot fail.

#include <QString>

#include <cstdint>
#include <optional>

class QWidget;

namespace zarvex::ui {

class ControlSet;
class DialogServices;

inline constexpr const char* kMsgEnterInteger = "Enter an integer.";
inline constexpr const char* kMsgEnterIntegerBetween = "Enter an integer between %1 and %2.";

// Reads a decimal integer from the text of an integer box: at most its first 63 characters,
// white space at the start skipped, an optional "+" or "-", then at least one digit; whatever
// follows the digits is ignored, so "12px" reads 12. Nothing without a digit.
// A number beyond 32 bits reads as the nearest 32-bit bound (INT32_MAX or INT32_MIN), as the
// C library's strtol saturates: it never wraps into a different, possibly accepted, value, and
// it fails every range check the boxes have.
std::optional<std::int32_t> ParseBoxInteger(const QString& text);

class DataExchange {
public:
    enum class Direction { Read, Write };

    DataExchange(QWidget& dialog, const ControlSet& controls, DialogServices& services, Direction direction);

    bool IsReading() const { return direction_ == Direction::Read; }
    bool Failed() const { return failed_; }

    // Binds a member to control id (once; later exchanges leave it alone).
    template <typename T>
    void Bind(int id, T*& member)
    {
        if (!failed_ && member == nullptr)
            member = qobject_cast<T*>(ControlById(id));
    }
    // The radio group that starts with firstId and the index of its selected button, counted
    // from 0 in template order; -1 when none is selected.
    void Radio(int firstId, std::int32_t& value);
    // An integer box: "%d" when writing, ParseBoxInteger when reading.
    void Text(int id, std::int32_t& value);
    // A label or box and a string.
    void Text(int id, QString& value);
    // Reading only: value within min..max, else the range message.
    void MinMax(std::int32_t value, std::int32_t min, std::int32_t max);

private:
    QWidget* ControlById(int id) const;
    void Fail(const QString& message);

    QWidget& dialog_;
    const ControlSet& controls_;
    DialogServices& services_;
    Direction direction_;
    bool failed_ = false;
    int lastEditId_ = -1; // the box a failing check sends the focus back to
};

} // namespace zarvex::ui
