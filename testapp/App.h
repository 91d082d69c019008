// The program's windows and what they share. App makes the host (OposPump) first, then the main
// window `frm_Sample`; the pages are made, and their load step run, on first reference (Printer(),
// CashDrawer(), CheckScanner()), shown only by their Display. A page that unloads (its Close Form button, its close
// box, the end of the program) goes away with its control objects; the next reference makes it
// anew. The printer page's fields that its load step does not set live here, so they survive.
#pragma once

#include "testapp/Controls.h"
#include "testapp/OposPump.h"
#include "testapp/Prompter.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

class frm_Sample;
class frmPrinter;
class frmCashDrawer;
class frmStatistics;
class frmMICR;
class frmBMBC;
class frmCheckScanner;

class App
{
  public:
    App(ControlFactory& controls, Prompter& prompter);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    ControlFactory& Controls() { return m_controls; }
    Prompter& Prompt() { return m_prompter; }
    OposPump& Pump() { return *m_pump; }

    frm_Sample& Main() { return *m_main; }
    // The page, made and loaded when it does not exist yet.
    frmPrinter& Printer();
    frmCashDrawer& CashDrawer();
    frmMICR& Micr();
    frmBMBC& Bmbc();
    frmCheckScanner& CheckScanner();
    // The statistics dialog is made without its load step: its Display runs it.
    frmStatistics& Statistics();
    // The page if it exists; never makes it.
    frmPrinter* PrinterIfLoaded() const { return m_printer; }
    frmCashDrawer* CashDrawerIfLoaded() const { return m_drawer; }
    frmMICR* MicrIfLoaded() const { return m_micr; }
    frmBMBC* BmbcIfLoaded() const { return m_bmbc; }
    frmStatistics* StatisticsIfLoaded() const { return m_statistics; }
    frmCheckScanner* CheckScannerIfLoaded() const { return m_scanner; }

    // Called by a page's unload: the page is forgotten now and destroyed once the event loop
    // takes over again.
    void Unloaded(frmPrinter* page);
    void Unloaded(frmCashDrawer* page);
    void Unloaded(frmMICR* page);
    void Unloaded(frmBMBC* page);
    void Unloaded(frmStatistics* page);
    void Unloaded(frmCheckScanner* page);

    // Before a page is first shown, and before anything else moved it: into a free place beside or
    // below the main window and the windows already open, inside the screen, cascading over them
    // when the screen is full (Forms::FreePlace). It needs no window manager: without one a window
    // stays where it is put and none comes forward by a click.
    void PlaceBesideMain(QWidget& page);

    // Ends the program: every window goes, the event loop ends with 0. Called by the main
    // window's unload, after it closed the devices.
    void End();
    bool Ended() const { return m_ended; }

    // The printer page's fields that outlive the page.
    struct PrinterFields
    {
        QString strPrinterID;
        int32_t lngServiceVersion = 0;
        int32_t lngSvcVerMajor = 0;
        int32_t lngSvcVerMinor = 0;
        int32_t lngSvcVerBuild = 0;
    };
    PrinterFields printerFields;

    // The bitmap and bar code page's parameter values, which outlive the page.
    struct BmbcFields
    {
        int32_t symbology = 0;
        int32_t barCodeWidth = 0;
        int32_t barCodeAlignment = 0;
        int32_t textPosition = 0;
        int32_t bitmapWidth = 0;
        int32_t bitmapAlignment = 0;
    };
    BmbcFields bmbcFields;

  private:
    ControlFactory& m_controls;
    Prompter& m_prompter;
    std::unique_ptr<OposPump> m_pump;
    std::unique_ptr<frm_Sample> m_main;
    frmPrinter* m_printer = nullptr;
    frmCashDrawer* m_drawer = nullptr;
    frmMICR* m_micr = nullptr;
    frmBMBC* m_bmbc = nullptr;
    frmStatistics* m_statistics = nullptr;
    frmCheckScanner* m_scanner = nullptr;
    std::vector<QPointer<QWidget>> m_dying; // unloaded, waiting for deleteLater
    bool m_ended = false;

    void Dispose(QWidget* page);
    template <class Page> void Forget(Page*& slot, Page* page);
};
