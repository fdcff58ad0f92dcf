// The notice of a newer build: both build numbers, the release notes as plain text, "Download" (the link
// opened in the desktop's browser) and "Skip this version" (remembered in "skip_version"). It never renders
// the notes as markup: they come from the network. It deletes itself when it closes.
#pragma once

#include <QDialog>
#include <QStringList>

class Ui_NewVersionDialog;

class NewVersionDialog : public QDialog
{
    Q_OBJECT

public:
    NewVersionDialog(qint64 i_version, const QString& i_downloadLink, const QStringList& i_description,
                     QWidget* ip_parent = nullptr);
    ~NewVersionDialog() override;

    // "Build M/D/YYYY" of a build number laid out as YYYYMMDD.
    static QString BuildText(qint64 i_version);

public slots:
    void OnDownloadButtonClicked();
    void OnSkipButtonClicked();

private:
    Ui_NewVersionDialog* mp_ui = nullptr;
    qint64 m_version = 0;
    QString m_downloadLink;
};
