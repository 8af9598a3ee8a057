#pragma once

// What the dialog tests share: the application object, a scripted stand-in for the file
// dialogs, message boxes and modal runs, and pictures made in code.

#include "ui/dialog_services.h"

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QString>

#include <algorithm>
#include <deque>
#include <functional>
#include <ostream>
#include <optional>
#include <vector>

namespace zarvex::ui::testing {

// The one QApplication of a test program, made on first use.
inline QApplication& App()
{
    static int argc = 1;
    static char name[] = "ui_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

struct ShownMessage {
    QString text;
    MessageIcon icon;
    bool operator==(const ShownMessage&) const = default;
    friend void PrintTo(const ShownMessage& m, std::ostream* os)
    {
        *os << (m.icon == MessageIcon::Warning ? "warning \"" : "message \"") << m.text.toStdString() << '"';
    }
};

// Answers every modal request from a script and records what was asked, showing nothing.
class FakeDialogServices final : public DialogServices {
public:
    std::optional<QString> AskOpenFileName(QWidget*, const QString& initialPath,
                                           const std::vector<FileFilter>& filters) override
    {
        openInitialPaths.push_back(initialPath);
        openFilters = filters;
        return Next(openAnswers);
    }
    std::optional<QString> AskSaveFileName(QWidget*, const QString& defaultSuffix,
                                           const std::vector<FileFilter>& filters) override
    {
        saveSuffixes.push_back(defaultSuffix);
        saveFilters = filters;
        return Next(saveAnswers);
    }
    void ShowMessage(QWidget*, const QString& text, MessageIcon icon) override { messages.push_back({text, icon}); }
    int RunModal(QDialog& dialog) override
    {
        modalRuns.push_back(QString::fromLatin1(dialog.metaObject()->className()));
        return onModal ? onModal(dialog) : QDialog::Rejected;
    }

    // Each file dialog takes the next answer; an empty answer, or none left, is Cancel.
    std::deque<QString> openAnswers;
    std::deque<QString> saveAnswers;
    // Called with each dialog run modally, after its initialisation; returns its result.
    std::function<int(QDialog&)> onModal;

    std::vector<QString> openInitialPaths;
    std::vector<FileFilter> openFilters;
    std::vector<QString> saveSuffixes;
    std::vector<FileFilter> saveFilters;
    std::vector<ShownMessage> messages;
    std::vector<QString> modalRuns; // class names, in order

private:
    static std::optional<QString> Next(std::deque<QString>& answers)
    {
        if (answers.empty())
            return std::nullopt;
        const QString a = answers.front();
        answers.pop_front();
        if (a.isEmpty())
            return std::nullopt;
        return a;
    }
};

// A picture whose every pixel differs from its neighbours, so that any mix-up of rows,
// columns or scaling shows.
inline QImage MakeTestPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 255) / std::max(1, width - 1), (y * 255) / std::max(1, height - 1),
                                      ((x * 7 + y * 13) * 5) & 0xFF));
    return image;
}

inline ShownMessage Warning(const char* text) { return {QString::fromUtf8(text), MessageIcon::Warning}; }

} // namespace zarvex::ui::testing
