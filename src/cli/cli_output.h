#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <functional>

// Output of ombrevo-cli: results on standard output, messages and the progress bar on standard
// error. The progress bar is drawn only when standard error is a terminal.
namespace CliOut {

// Called once when a write to standard output fails (the reader went away); later writes to
// standard output are dropped.
void setStdoutFailedHandler(std::function<void()> handler);
bool stdoutFailed();
// Standard output is gone (seen by a failed write, or by its pipe reporting a closed reader).
void reportStdoutFailed();

void out(const QString &text);          // a line on standard output
void err(const QString &text);          // a line on standard error
void json(const QJsonObject &object);   // one compact JSON object per line on standard output

// Progress 0..1 with a short label; no-op unless standard error is a terminal.
void progress(double fraction, const QString &label);
void endProgress();
bool stderrIsTerminal();

QString mhz(double frequency);          // "470.125"

} // namespace CliOut
