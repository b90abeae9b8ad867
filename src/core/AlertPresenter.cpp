/*
 * Picks the process's presenter through an atomic pointer, with a static stderr fallback; the
 * default confirm() only shows the message and answers false.
 */
#include "core/AlertPresenter.h"

#include <atomic>
#include <cstdio>

namespace {
StderrAlertPresenter stderrPresenter;
std::atomic<AlertPresenter*> installed{nullptr};
} // namespace

AlertPresenter& AlertPresenter::current() {
    AlertPresenter* p = installed.load();
    return p ? *p : stderrPresenter;
}

void AlertPresenter::install(AlertPresenter* presenter) {
    installed.store(presenter);
}

bool AlertPresenter::confirm(const AlertMessage& message) {
    showAlert(message);
    return false;
}

void StderrAlertPresenter::showAlert(const AlertMessage& message) {
    std::fprintf(stderr, "%s\n", qUtf8Printable(message.text));
    // Detail is printed only when present, so a headline-only alert is one line.
    if (!message.informativeText.isEmpty())
        std::fprintf(stderr, "%s\n", qUtf8Printable(message.informativeText));
}
