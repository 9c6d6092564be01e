/*
 * Builds the page that sets the scanner view beside a scrollable column of rack tiles, and runs
 * the save, load and window-close flows as static coroutines. The tiles are rebuilt when the rack
 * count changes, and also when a debounced resize or a show finds a different tile size. On first
 * show the page installs itself as event filter on its window, holds every close request there and
 * routes it through onWindowClose; the request is let through only once _closeAsync has set
 * _closeAllowed. Each coroutine takes a QPointer to the page and checks it again after every
 * co_await, since the page may be gone once a dialog returns. _fileFlowRunning and
 * _closeFlowRunning make the Save and Load buttons and shortcuts do nothing while a flow runs.
 */
#include "device_arrangement_page.h"
#include "plan_actions.h"

#include "home_ui_state.h"

#include "arrange_dialogs.h"
#include "rack_widget.h"
#include "receiver_scanner_view.h"

#include "my_uikits/qm_floating_action_button.h"
#include "my_uikits/qm_icons.h"
#include "my_uikits/qm_snack_bar.h"
#include "my_uikits/qm_theme.h"
#include "my_uikits/torva_button_factory.h"
#include "models/racks_model.h"
#include "providers/bus_session.h"
#include "utils/filepath_helper.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// The page's plain lines on standard output (every build).
void printLine(const QString &text)
{
    // The UTF-8 bytes are written raw and flushed at once, so each line reaches a piped standard
    // output as soon as it is printed.
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Folder of the file last saved or loaded, where the file dialogs open.
QString planFolder(const HomeUiState *ui)
{
    if (!ui)
        return QString();
    const auto &path = ui->racks.path;
    // absolutePath drops the file name: a saved "/plans/a.json" gives "/plans". With no UI state
    // or no path the result is an empty QString.
    return path ? QFileInfo(*path).absolutePath() : QString();
}

// Width in pixels taken off the window width for the scanner column when _tileSize sizes the rack
// tiles.
constexpr int kScannerWidth = 386;

} // namespace

// Lays out the scanner view, a 1 px divider and the right column, which holds the header row and
// the rack scroll area. The tiles are built at the end of the constructor and again on every
// change of rackCount.
DeviceArrangementPage::DeviceArrangementPage(BusSession &session, HomeUiState &ui, std::function<void(int)> setHomeTabIndex, QWidget *parent)
    : QWidget(parent), _session(session), _ui(ui), setHomeTabIndex(std::move(setHomeTabIndex)), _log(QmLog::getLogger(QStringLiteral("DeviceArrangement")))
{
    setObjectName(QStringLiteral("DeviceArrangementPage"));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    _scanner = new ReceiverScannerView(_session, _ui, ReceiverScannerMode::main, this);
    row->addWidget(_scanner);
    auto *divider = new QWidget(this);
    divider->setFixedWidth(1);
    divider->setAttribute(Qt::WA_StyledBackground);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(QmTheme::outline().name()));
    row->addWidget(divider);

    auto *right = new QWidget(this);
    auto *column = new QVBoxLayout(right);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    header->setSpacing(0);
    auto *title = new QLabel(QStringLiteral("Rack Configuration"), right);
    title->setObjectName(QStringLiteral("RackConfigurationTitle"));
    title->setFont(QmTheme::font(24));
    header->addWidget(title);
    header->addSpacing(8);
    // The factory is given the settings icon, which the painted plus below replaces.
    _addRackButton = TorvaButtonFactory::buildIconFAB(24, QmIcons::settings(QmTheme::onAccent()), [this] {
        _ui.racks.addNewRack();
    }, right);
    // A plus drawn for the add button (the kit has no plus icon).
    QPixmap plus(QSize(48, 48));
    // A new QPixmap has undefined content, so it is cleared to transparent before the plus is
    // drawn.
    plus.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it ends before the pixmap is turned into an
        // icon.
        QPainter p(&plus);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QmTheme::onAccent(), 5, Qt::SolidLine, Qt::RoundCap));
        // Both strokes run from 11 to 37 on the 48 px canvas and cross at 24, which gives a
        // centred plus 26 px across with round ends.
        p.drawLine(QPointF(24, 11), QPointF(24, 37));
        p.drawLine(QPointF(11, 24), QPointF(37, 24));
    }
    _addRackButton->setIcon(QIcon(plus));
    _addRackButton->setObjectName(QStringLiteral("AddRackButton"));
    _addRackButton->setToolTip(QStringLiteral("Add a rack"));
    header->addWidget(_addRackButton);
    header->addStretch(1);
    _loadButton = TorvaButtonFactory::buildFilledButton(QStringLiteral("Load"), {}, {}, [this] { onButtonLoad(); }, right);
    _loadButton->setObjectName(QStringLiteral("LoadButton"));
    _loadButton->setToolTip(QStringLiteral("Load a rack configuration (Ctrl+O)"));
    header->addWidget(_loadButton);
    header->addSpacing(8);
    _saveButton = TorvaButtonFactory::buildFilledButton(QStringLiteral("Save"), {}, {}, [this] { onButtonSave(); }, right);
    _saveButton->setObjectName(QStringLiteral("SaveButton"));
    _saveButton->setToolTip(QStringLiteral("Save the rack configuration (Ctrl+S)"));
    header->addWidget(_saveButton);
    header->addSpacing(8);
    // A menu button: it has no action of its own, so the factory leaves it disabled; the menu
    // makes it live. The arrow is part of the text (the style's own indicator is cut by the
    // rounded padding).
    auto *plan = TorvaButtonFactory::buildFilledButton(QStringLiteral("Plan ▾"), {}, {}, {}, right);
    plan->setObjectName(QStringLiteral("PlanButton"));
    plan->setToolTip(QStringLiteral("Channel and frequency lists, frequency-list import, printable plan"));
    plan->setStyleSheet(plan->styleSheet() + QStringLiteral("QPushButton::menu-indicator { image: none; width: 0px; }"));
    // The PlanActions object is parented to the page, so it and its menu live as long as the page
    // does.
    plan->setMenu((new PlanActions(_session, _ui, this))->menu());
    plan->setEnabled(true);
    header->addWidget(plan);
    column->addLayout(header);

    _scroll = new QScrollArea(right);
    _scroll->setObjectName(QStringLiteral("RackList"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    column->addWidget(_scroll, 1);
    row->addWidget(right, 1);

    // Single-shot and restarted on each resize of the page or its window, so the tiles are rebuilt
    // once, 150 ms after the last resize. The rebuild happens only when the computed tile size
    // differs from the one the tiles were built with.
    _resizeTimer = new QTimer(this);
    _resizeTimer->setSingleShot(true);
    _resizeTimer->setInterval(150);
    connect(_resizeTimer, &QTimer::timeout, this, [this] {
        if (_tileSize() != _builtTileSize)
            _rebuildRacks();
    });

    // Only a change in the number of racks rebuilds the list; edits inside a tile just refresh the
    // title through RackWidget::edited.
    connect(&_ui.racks.rackCount, &QmIntProvider::changed, this, &DeviceArrangementPage::_rebuildRacks);
    _rebuildRacks();
}

DeviceArrangementPage::~DeviceArrangementPage()
{
    // _window is a QPointer, so a window that is already destroyed reads as null here and is
    // skipped.
    if (_window)
        _window->removeEventFilter(this);
}

// ---------------------------------------------------------------------------------------------
// Layout

QSizeF DeviceArrangementPage::_tileSize() const
{
    // Until the page's window is shown, or when the page is itself the top level, a width of 1400
    // is assumed. Example: 1400 gives (1400 − 386 − 20 − 50) / 4 = 236, so each tile is 236 ×
    // 153.4. Narrow windows are held at a width of 120.
    const qreal windowWidth = window() && window() != this && window()->isVisible() ? window()->width() : 1400;
    const qreal width = qMax<qreal>(120, (windowWidth - kScannerWidth - 20 - 50) / 4);
    return QSizeF(width, width * 0.65);
}

void DeviceArrangementPage::_rebuildRacks()
{
    // The old list is taken out of the scroll area (which would delete it at once) and goes later:
    // the change may come from a tile of that list that is still running.
    if (QWidget *old = _scroll->takeWidget()) {
        // The old list is hidden at once so that it does not show under the new one while it waits
        // for deletion.
        old->hide();
        old->deleteLater();
    }
    // These pointers name tiles of the old list, which go with it.
    _racks.clear();
    // Remembered so that the resize timer and showEvent rebuild only when the size has really
    // changed.
    _builtTileSize = _tileSize();
    _rackList = new QWidget;
    _rackList->setObjectName(QStringLiteral("RackListContent"));
    _rackColumn = new QVBoxLayout(_rackList);
    _rackColumn->setContentsMargins(10, 0, 4, 12);
    _rackColumn->setSpacing(12);
    for (const auto &rack : _ui.racks.racks) {
        auto *tile = new RackWidget(_session, _ui, rack, _builtTileSize.width(), _builtTileSize.height(), _rackList);
        connect(tile, &RackWidget::edited, this, &DeviceArrangementPage::_updateWindowTitle);
        _rackColumn->addWidget(tile);
        _racks << tile;
    }
    // The trailing stretch keeps the tiles packed at the top of the scroll area.
    _rackColumn->addStretch(1);
    _scroll->setWidget(_rackList);
    // With no rack, Save is disabled; the Ctrl+S shortcut checks the same state.
    _updateSaveButton();
    _updateWindowTitle();
}

void DeviceArrangementPage::_updateSaveButton()
{
    _saveButton->setEnabled(_ui.racks.rackCount.value() >= 1);
}

void DeviceArrangementPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Each resize restarts the 150 ms countdown rather than adding a rebuild.
    _resizeTimer->start();
}

QString DeviceArrangementPage::windowTitleText() const
{
    // Without a path the title is kAppTitle, plus " •" when modified. With a path such as
    // "/plans/a.json" and changes pending, it is kAppTitle + " — a.json •".
    const bool modified = _ui.racks.isJsonModified();
    const auto &path = _ui.racks.path;
    if (!path)
        return modified ? kAppTitle + QStringLiteral(" \u2022") : kAppTitle;
    return kAppTitle + QStringLiteral(" \u2014 ") + QFileInfo(*path).fileName() + (modified ? QStringLiteral(" \u2022") : QString());
}

void DeviceArrangementPage::_updateWindowTitle()
{
    // Before the first show _window is null, so the title is not set yet; _initWindowManager sets
    // it once the window is known.
    if (_window)
        _window->setWindowTitle(windowTitleText());
}

void DeviceArrangementPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The window is only looked up on the first show, when window() returns the window the page
    // has been placed in.
    if (!_windowManagerReady)
        _initWindowManager();
    // Catches a window resized while this page was hidden, which would otherwise leave tiles of
    // the old size.
    if (_tileSize() != _builtTileSize)
        _resizeTimer->start();
}

// Holds every close request of the window for the close flow, and puts the file shortcuts on the
// window so that they work from every tab.
void DeviceArrangementPage::_initWindowManager()
{
    // Set first so that a later show neither installs a second filter nor adds duplicate
    // shortcuts.
    _windowManagerReady = true;
    _window = window();
    _window->installEventFilter(this);
    auto *save = new QShortcut(QKeySequence::Save, _window);
    save->setObjectName(QStringLiteral("SaveShortcut"));
    connect(save, &QShortcut::activated, this, [this] {
        // Ctrl+S follows the Save button: with no rack it does nothing.
        if (_saveButton->isEnabled())
            onButtonSave();
    });
    auto *open = new QShortcut(QKeySequence::Open, _window);
    open->setObjectName(QStringLiteral("LoadShortcut"));
    // The Load shortcut goes through onButtonLoad, so its guard against running flows applies to
    // it too.
    connect(open, &QShortcut::activated, this, &DeviceArrangementPage::onButtonLoad);
    _updateWindowTitle();
}

bool DeviceArrangementPage::eventFilter(QObject *watched, QEvent *event)
{
    // While _closeAllowed is false, every close of the window is ignored and handed to the close
    // flow. Returning true keeps the window from handling the event itself.
    if (watched == _window && event->type() == QEvent::Close && !_closeAllowed) {
        event->ignore();
        onWindowClose(QPointer<DeviceArrangementPage>(this));
        return true;
    }
    // Resizes of the window feed the same debounce as the page's own resizes.
    if (watched == _window && event->type() == QEvent::Resize)
        _resizeTimer->start();
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// Save and load

void DeviceArrangementPage::onButtonSave()
{
    // Does nothing while a file dialog or the close flow is open, so only one such flow runs at a
    // time.
    if (_fileFlowRunning || _closeFlowRunning)
        return;
    // Guarded so that no snack bar is shown on a page that was deleted while the save dialog was
    // open.
    QPointer<DeviceArrangementPage> self(this);
    _onButtonSaveFile([self](const QString &name) {
        if (self)
            QmSnackBar::showMessage(self, QStringLiteral("\"") + name + QStringLiteral("\" has been saved successfully"), 3000);
    });
}

void DeviceArrangementPage::_onButtonSaveFile(std::function<void(QString)> onSaved)
{
    std::optional<QString> defaultName;
    if (_ui.racks.path) {
        // completeBaseName drops only the last suffix: "plan.v2.json" is offered as "plan.v2".
        defaultName = QFileInfo(*_ui.racks.path).completeBaseName();
        printLine(QStringLiteral("_onButtonSaveFile > ") + *defaultName);
    }
    // The returned task is not awaited. The save flow goes on by itself and answers through
    // onSaved.
    saveFile(QPointer<DeviceArrangementPage>(this), defaultName, std::move(onSaved), {});
}

// Answers through onSaved (with the file's name) only when the file was written; a failed write
// shows a warning and keeps everything as it was. onCancelled runs when nothing was saved.
QCoro::Task<void> DeviceArrangementPage::saveFile(QPointer<DeviceArrangementPage> page, std::optional<QString> defaultName,
                                                  std::function<void(QString)> onSaved, std::function<void()> onCancelled)
{
    // A page that is already gone ends the flow without calling either callback.
    if (!page)
        co_return;
    // The state is tracked with its own QPointer because it is used after the dialog even if the
    // page has gone.
    QPointer<HomeUiState> ui(&page->_ui);
    page->_fileFlowRunning = true;
    // With no saved path the proposed name is "rackConf".
    const QString proposed = defaultName.value_or(QStringLiteral("rackConf"));
    const QString folder = planFolder(ui);
    const std::optional<QString> chosen = co_await ArrangeDialogs::saveFilePath(
        page, QStringLiteral("Please specify the file path to save:"), proposed, folder);
    // Cleared as soon as the dialog returns, whether or not a path was chosen, so the buttons work
    // again during the write.
    if (page)
        page->_fileFlowRunning = false;
    if (!chosen) {
        if (onCancelled)
            onCancelled();
        co_return;
    }
    const QString path = FilePathHelper::addExtensionIfNeeded(*chosen);
    if (!ui)
        co_return;
    QString error;
    const bool saved = ui->racks.save(path, &error);
    if (!saved) {
        if (page) {
            QmSnackBar::showWarning(page, QStringLiteral("Unable to save file."), 3000);
            page->_updateWindowTitle();
        }
        if (onCancelled)
            onCancelled();
        co_return;
    }
    if (page)
        page->_updateWindowTitle();
    if (onSaved)
        onSaved(QFileInfo(path).fileName());
}

void DeviceArrangementPage::onButtonLoad()
{
    if (_fileFlowRunning || _closeFlowRunning)
        return;
    _loadAfterAsking(QPointer<DeviceArrangementPage>(this));
}

// A plan with unsaved changes is offered for saving before another one replaces it: "Save" saves
// first (and loads only when the save went through), "No" loads, dismissing cancels.
QCoro::Task<void> DeviceArrangementPage::_loadAfterAsking(QPointer<DeviceArrangementPage> page)
{
    if (!page)
        co_return;
    QPointer<HomeUiState> ui(&page->_ui);
    page->_fileFlowRunning = true;
    // Starts as "No", so an empty or unmodified plan goes straight to loading without a question.
    std::optional<bool> answer = false;
    if (!ui->racks.isEmpty() && ui->racks.isJsonModified()) {
        // Brings this tab to the front so that the question comes up over the rack plan.
        if (page->setHomeTabIndex)
            page->setHomeTabIndex(0);
        answer = co_await ArrangeDialogs::askUnsavedChanges(page);
    }
    if (!page)
        co_return;
    page->_fileFlowRunning = false;
    // A dismissed question (no answer) leaves the current plan in place and loads nothing.
    if (!answer)
        co_return;
    if (*answer) {
        std::optional<QString> defaultName;
        if (ui && ui->racks.path)
            defaultName = QFileInfo(*ui->racks.path).completeBaseName();
        // Loading is chained to a successful save. A cancelled or failed save calls only
        // onCancelled, which is empty here, so nothing is loaded.
        std::function<void(QString)> onSaved = [page](const QString &) {
            if (page)
                loadFile(page);
        };
        // Not awaited: this coroutine ends while saveFile runs, and saveFile sets _fileFlowRunning
        // again for its own dialog.
        saveFile(page, defaultName, std::move(onSaved), {});
        co_return;
    }
    co_await loadFile(page);
}

QCoro::Task<void> DeviceArrangementPage::loadFile(QPointer<DeviceArrangementPage> page)
{
    if (!page)
        co_return;
    QPointer<HomeUiState> ui(&page->_ui);
    page->_fileFlowRunning = true;
    const std::optional<QString> chosen = co_await ArrangeDialogs::openJsonFilePath(page, planFolder(ui));
    if (page)
        page->_fileFlowRunning = false;
    // A cancelled dialog, an empty path or a state that has gone ends the flow quietly.
    if (!chosen || chosen->isEmpty() || !ui)
        co_return;
    const bool loaded = co_await ui->racks.load(*chosen);
    // The load is awaited, so the page is checked again before the warning and the title update.
    if (!page)
        co_return;
    if (!loaded)
        QmSnackBar::showWarning(page, QStringLiteral("Unable to load file."), 3000);
    page->_updateWindowTitle();
}

// ---------------------------------------------------------------------------------------------
// Closing the window

QCoro::Task<void> DeviceArrangementPage::onWindowClose(QPointer<DeviceArrangementPage> page)
{
    // Taken before the guard, and null when the page is already gone.
    QPointer<HomeUiState> ui(page ? &page->_ui : nullptr);
    // One close flow at a time: a second request while a question or a save dialog is open is
    // dropped.
    if (!page || page->_closeFlowRunning)
        co_return;
    page->_closeFlowRunning = true;
    printLine(QStringLiteral("onWindowClose - isPreventClose - IN"));
    // No answer means the question was dismissed; true means save and then close; false means
    // close without saving, which is also the answer for an empty or unmodified plan.
    const std::optional<bool> answer = co_await _confirmSaveModifiedFileBeforeClose(page);
    if (!page)
        co_return;
    if (!answer) {
        // Dismissed: the close request is dropped and the window stays.
        page->_closeFlowRunning = false;
        co_return;
    }
    if (*answer) {
        printLine(QStringLiteral("confirmSaveModifiedFileBeforeClose - YES"));
        std::optional<QString> defaultName;
        if (ui && ui->racks.path) {
            defaultName = QFileInfo(*ui->racks.path).completeBaseName();
            printLine(QStringLiteral("_onButtonSaveFile > ") + *defaultName);
        }
        // Saved: the window is asked to close again, which now goes through. Cancelled or failed:
        // the window stays open.
        std::function<void(QString)> onSaved = [page](const QString &) {
            if (!page)
                return;
            // Cleared before close() so that the close event sent again starts a new close flow in
            // the filter, since _closeAllowed is still false. That flow goes on to _closeAsync
            // once the saved plan no longer reads as modified.
            page->_closeFlowRunning = false;
            if (page->_window)
                page->_window->close();
        };
        std::function<void()> onCancelled = [page] {
            if (page)
                page->_closeFlowRunning = false;
        };
        saveFile(page, defaultName, std::move(onSaved), std::move(onCancelled));
        co_return;
    }
    printLine(QStringLiteral("onWindowClose - isPreventClose - Select No Save, Quit."));
    printLine(QStringLiteral("onWindowClose"));
    co_await _closeAsync(page);
}

QCoro::Task<std::optional<bool>> DeviceArrangementPage::_confirmSaveModifiedFileBeforeClose(QPointer<DeviceArrangementPage> page)
{
    // Answers "No" for a page that is gone; onWindowClose has already returned in that case.
    if (!page)
        co_return false;
    QPointer<HomeUiState> ui(&page->_ui);
    // An empty plan is never offered for saving, even if it reads as modified.
    if (ui->racks.isEmpty()) {
        printLine(QStringLiteral("_confirmSaveModifiedFileBeforeClose : is Empty."));
        co_return false;
    }
    if (ui->racks.isJsonModified()) {
        printLine(QStringLiteral("_confirmSaveModifiedFileBeforeClose : Modified."));
        if (page->setHomeTabIndex)
            page->setHomeTabIndex(0);
        const std::optional<bool> answer = co_await ArrangeDialogs::askUnsavedChanges(page);
        co_return answer;
    }
    printLine(QStringLiteral("_confirmSaveModifiedFileBeforeClose : Not Modified."));
    co_return false;
}

QCoro::Task<void> DeviceArrangementPage::_closeAsync(QPointer<DeviceArrangementPage> page)
{
    if (!page)
        co_return;
    // The session outlives the window. It leaves the bus (a running scan stopped, remote control
    // off, every state object disposed); the window goes once that work has wound down (each
    // task ends at its next step; exchanges on the closed link end at once), and at the latest
    // after 3 s.
    QPointer<BusSession> session(&page->_session);
    co_await session->leaveWithin(3000);
    if (!page)
        co_return;
    // The flag is set and the filter removed before close(), so the coming close event passes and
    // the window closes.
    page->_closeAllowed = true;
    page->_closeFlowRunning = false;
    // Held in a local QPointer because the page may be deleted by handlers of closed() or by the
    // window's own close.
    QPointer<QWidget> window = page->_window;
    if (window)
        window->removeEventFilter(page);
    // closed() is emitted while the window still exists, before it is asked to close.
    emit page->closed();
    if (window)
        window->close();
}
