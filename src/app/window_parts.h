#pragma once

#include <QString>

#include <initializer_list>

class QGroupBox;
class QLabel;
class QObject;
class QProgressBar;
class QPushButton;
class QWidget;

// How the window's views build their controls alike: named as the controls of the window were (objectName), frames
// at least as wide as designed, buttons and labels that keep room for every caption they are given.
namespace strovane::parts {

// Captions carry CR LF line breaks; a widget wants LF.
QString screenText(const QString& text);

QLabel* label(QWidget* parent, const char* name, const QString& text);
QPushButton* button(QWidget* parent, const char* name, const QString& caption);
// A titled frame with its controls one under another.
QGroupBox* frame(QWidget* parent, const char* name, const QString& caption);
void add(QGroupBox* frame, std::initializer_list<QWidget*> widgets);
// Room that stretches, between a frame's labels and its buttons.
void addGap(QGroupBox* frame);

// A button whose caption changes keeps room for the widest and the tallest caption it is given, so that the window
// keeps its layout as captions come and go.
void reserveCaptions(QPushButton* button, std::initializer_list<QString> captions);
// A label that shows run-time data keeps room for the longest text it is given.
void reserveWidth(QLabel* label, const QString& longest);

// Shown under an Upload or Program button once a transfer has started; the caption keeps the block counts, the bar
// shows the rate and the time left.
QProgressBar* progressBar(QWidget* parent, const char* name);
void showProgress(QProgressBar* bar, int sent, int total, const QString& text);

}  // namespace strovane::parts
