/*
 * Declares the private slots that QtTest runs as test functions; each slot whose name ends in
 * _data builds a table of rows, and QtTest runs the slot with the same name minus that suffix once
 * per row.
 */
#pragma once

#include <QObject>

// The UI kit driven as a user would: clicks, typing, and what ends up on screen.
class TestKit : public QObject
{
    Q_OBJECT
private slots:
    void snackBarDropsWhileOneShows();
    void renameDialog_data();
    void renameDialog();
    void renameDialogOwnerGoneWhileOpen();
    void autoDismissDialog();
    void intervalMeterStepsOneBlockPer50ms();
    void batteryMeterColours_data();
    void batteryMeterColours();
    void blinkingButtonIgnoresPressesWhileBlinking();
    void countdownTimeline();
    void muteButton_data();
    void muteButton();
    void popupEntries_data();
    void popupEntries();
    void colourLabelBackgroundSurvivesRenaming();
    void renderableText_data();
    void renderableText();
    void smoothMeterTransitions();
    void metersPaintInsideThemselves_data();
    void metersPaintInsideThemselves();
    void timersRunOnlyOnScreen();
};
