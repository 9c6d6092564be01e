#pragma once

#include "free_channel_analysis.h"
#include "frequency_strength.h"
#include "utils/qm_log.h"
#include "utils/qm_task_scope.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QPointF>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <memory>

class TorvaChannelNotifier;

// The spectrum state of one channel address: the point table of the sweep (one point per 25 kHz
// across the channel's range), the selection, the peaks, the run state and elapsed time, and the
// free-channel analysis and upload that use the same channel as their instrument.
//
// Screens watch single public fields: connect to changed(), compare, redraw on a difference.
//
// Lifetimes: always owned by std::shared_ptr (the registry keeps one per address for the whole
// program; make it with create() or std::make_shared). Every coroutine holds a shared_ptr to this
// object across its suspensions. Channel objects and channel state objects are looked up by
// address when needed and never kept beyond the operation that uses them. Everything runs on the
// thread that created the object.
//
// Ownership of work: the run, the selections, the analysis and the upload run as tasks of this
// object's scope and answer a QmOutcome (drop it, or co_await it). dispose() ends them at their
// next step; whenIdle() completes once none is left.
class BusSession;
class TorvaChannel;

class FreqSpectrumNotifier : public QObject, public std::enable_shared_from_this<FreqSpectrumNotifier> {
    Q_OBJECT

public:
    static constexpr double kUnmeasured = -999.0; // level of a point not measured yet
    static constexpr int kSlotKHz = 25;           // width of one slot of the point table

    // session: the bus whose channel at `address` this state uses; none = no bus (nothing found).
    static std::shared_ptr<FreqSpectrumNotifier> create(BusSession *session = nullptr);
    FreqSpectrumNotifier();
    ~FreqSpectrumNotifier() override;

    // --- sweep state ---
    int address = 0;
    double startFrequency = 0.0; // MHz
    double endFrequency = 0.0;   // MHz
    int maxGroup = 0;
    // x = MHz, y = dBµV; y = kUnmeasured marks a point not measured yet. Replaced whole, never
    // resized in place.
    QList<QPointF> spotList;
    int cursorIndex = -1; // slot of the selected point; -1 = the selection is not a point of the table
    int peakCursor = -1;  // position in peakIndexList of the peak last jumped to
    double selectedFrequency = 0.0;        // MHz; 0 = none
    double selectedStrength = kUnmeasured; // dBµV
    int sweptStepKHz = 0;                  // the step of the last run (0 before the first)
    int spectrumUsedSeconds = 0;
    QList<int> peakIndexList; // slots of the peaks, weakest first, strongest last
    SpectrumChartState chartState = SpectrumChartState::none;

    // --- peak hold ---
    // Whether the screen draws the hold trace (off until the user turns it on).
    bool isPeakHold = false;
    // During and after a continuous run: per slot the highest level measured since Run (x of the
    // measured frequency, unmeasured slots at kUnmeasured). Empty after a single run and after Clear.
    QList<QPointF> peakHoldList;
    void setPeakHold(bool on);

    // --- free-channel analysis and upload ---
    int analysisGroup = 0; // 0 = none chosen
    int totalChannel = 0;
    int foundChannels = 0;
    FreeChannelAnalysisState analysisState = FreeChannelAnalysisState::none;
    std::shared_ptr<AnalysisReport> report; // the last finished analysis, or none
    bool isUploading = false;
    double uploadProgress = 0.0;

    // --- intermod-safe upload (off by default) ---
    // When on, the upload treats the frequencies of the found channels it does not retune as
    // fixed carriers and hands out only the free channels the intermodulation coordinator accepts
    // (ImdCoordinator, default guards), in the report's order; the others are skipped and logged
    // with their reason. The report's entries carry the verdict (imdAccepted, imdReason).
    bool imdSafe = false;
    // Free channels of the report the coordinator accepts (all of them while imdSafe is off).
    int acceptedChannels = 0;
    // Turns the switch on or off and coordinates the report's free channels again.
    void setImdSafe(bool on);

    // --- sweep ---
    // Takes the channel's range and group count and builds the point table, only when address
    // differs from the stored one; notifies 100 ms later.
    QCoro::Task<void> initWithAddress(int address);
    // One run of the sweep engine of channelState (the channel state of address); completes
    // when the run has ended (false when it could not start). A run after a stop (or from a
    // point selected by hand) resumes there.
    QmOutcome<bool> runSpectrum(std::shared_ptr<TorvaChannelNotifier> channelState, bool continuous, int stepKHz);
    void stopSpectrum(const std::shared_ptr<TorvaChannelNotifier> &channelState);
    void clearSpectrum();

    // --- selection (each selection retunes the channel of address; true when it moved) ---
    QmOutcome<bool> goTopPeak();
    QmOutcome<bool> goNextPeak();
    QmOutcome<bool> goLeftFrequency(int stepKHz);
    QmOutcome<bool> goRightFrequency(int stepKHz);
    QmOutcome<bool> trySelectFrequency(double frequency);
    QmOutcome<bool> selectSpotOnChart(int index);
    QmOutcome<bool> selectFrequency(double frequency);

    // --- free-channel analysis and upload ---
    QCoro::Task<void> setAnalysisGroup(int group);
    QCoro::Task<void> _updateTotalChannelsWithCurrentAddress();
    // Tests every preset channel of analysisGroup with channelState's channel; the session's
    // exclusive slot names address for the whole analysis.
    QmOutcome<AnalysisResult> analyzeFreeChannels(std::shared_ptr<TorvaChannelNotifier> channelState);
    // Hands the report's free channels out to the matching found channels, in found order;
    // completes when the upload has ended (false when there was no report).
    QmOutcome<bool> uploadReport();
    void stopUploadReport();
    // Ends a running analysis before its next write; the channels left are reported unmeasured.
    void stopAnalysis();

    // Stops the run (through the channel state it runs on), the analysis and the upload at their
    // next step and lets no new one start. Final.
    void dispose();
    bool isDisposed() const { return _tasks.isStopRequested(); }
    int runningTaskCount() const { return _tasks.taskCount(); }
    // Completes once no task of this object is left.
    QCoro::Task<void> whenIdle() const { return _tasks.whenIdle(); }

    // --- steps (public for the screens and tests) ---
    QCoro::Task<bool> _setFrequecyToChannel(double frequency);
    // First slot whose point lies at frequency (compared in kHz); -1 if none.
    int _findSpotListIndexWithFrequency(double frequency) const;
    // One unmeasured point per 25 kHz from startFrequency to endFrequency inclusive.
    QList<QPointF> _createSpotList() const;
    // Stores a measured point in its slot (and the slots a wide step skips); answers the slot,
    // or -1 when the slot lies outside the table (nothing is stored then).
    int _updateFrequencyStrength(double frequency, double strength, int stepKHz);
    // Ranks the local maxima of points into peakIndexList (tables of one or two points leave it).
    void _updatePeakIndexMap(const QList<QPointF> &points);
    void _changeChartState(SpectrumChartState state);
    // Marks the report's free channels accepted or rejected as the upload would hand them out now,
    // from what the found channels are known to be without asking the bus; sets acceptedChannels.
    void _coordinateReport();

    static const QmLogger &logger();

signals:
    void changed();

private:
    QCoro::Task<bool> _runSpectrum(std::shared_ptr<TorvaChannelNotifier> channelState, bool continuous, int stepKHz);
    QCoro::Task<bool> _goPeak(bool top);
    QCoro::Task<bool> _trySelectFrequency(double frequency);
    QCoro::Task<bool> _selectSpotOnChart(int index);
    QCoro::Task<bool> _selectFrequency(double frequency);
    QCoro::Task<AnalysisResult> _analyzeFreeChannels(std::shared_ptr<TorvaChannelNotifier> channelState);
    QCoro::Task<bool> _uploadReport();

    QmTaskScope _tasks;
    // The channel state of the run in progress, so that dispose() can stop it.
    std::weak_ptr<TorvaChannelNotifier> _runningOn;
    void _notify();
    bool _analysisStopRequested = false;
    QString _addressText() const;
    // Receives one point of the run in progress.
    void _onStrength(const FrequencyStrength &point, int stepKHz, QElapsedTimer runClock);
    // The channel at address on this state's bus, or null.
    std::shared_ptr<TorvaChannel> _channelAt(int address) const;
    QPointer<BusSession> _session;
};
