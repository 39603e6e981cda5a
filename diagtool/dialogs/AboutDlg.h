// The About box: the program's title and version, and the file names and versions
// of the two COM servers it uses.
#pragma once

#include "app/TallwindDiagTool.h"
#include "platform/afx/afx.h"
#include "resource.h"

class CAboutDlg : public CDialog {
  public:
    // versions: as the application object reads them.
    explicit CAboutDlg(const AppVersions& versions, CWnd* pParent = nullptr);

    CString m_programLine;
    CString m_sdkFileName;
    CString m_sdkVersion;
    CString m_converterFileName;
    CString m_converterVersion;

  protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
};
