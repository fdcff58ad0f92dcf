// Reads shared MP3 files on the sharing manager's scanner thread and lets their MPEG audio frame headers
// vote on version, channel mode, sample rate and bitrate. It never touches the store: requests arrive and
// results leave as queued signal calls, and the abort flag is the only thing it shares with the GUI thread.
#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>

class MP3Scanner : public QObject
{
    Q_OBJECT

public:
    // The analysis reads and searches the file in blocks of this size; a header that straddles two blocks
    // is not seen, and the abort flag is looked at before each block.
    static constexpr int c_blockSize = 65536;

    MP3Scanner();

    // From any thread: every analysis from now on, including one under way, ends without a result.
    void Quit();

    // True when the outputs were all set. `o_bitrate` is -1 once the analysis has started.
    bool ScanMP3(QString i_file, int& o_mpegVersion, QString& o_channelMode, int& o_frequency, bool& o_isVBR,
                 int& o_bitrate);

    // The votes of the frame headers in one buffer; exposed so that the vote can be checked on bytes made
    // by hand. Feed each block on its own, then Decide.
    class Votes
    {
    public:
        void Feed(const unsigned char* ip_bytes, qint64 i_length);
        bool Decide(int& o_mpegVersion, QString& o_channelMode, int& o_frequency, bool& o_isVBR,
                    int& o_bitrate) const;

    private:
        // Version slots: 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5.
        uint64_t m_version[3] = {};
        uint64_t m_protection[2] = {};
        uint64_t m_sampleRate[3] = {};
        uint64_t m_mode[4] = {};
        // One counter per accepted header kind: the sum and the share of each bitrate over the headers that
        // match the decided fields need only these counts, so memory does not grow with the file.
        uint64_t m_headers[3][2][3][4][15] = {};
    };

signals:
    void MP3Scanned(QString i_file, int i_mpegVersion, QString i_channelMode, int i_frequency, bool i_isVBR,
                    int i_bitrate);
    // Every file of the batch has been analysed (those that could not be have no result).
    void MP3BatchScanned();

public slots:
    void OnMP3ScanRequired(QString i_file);
    void OnMP3BatchRequired(QStringList i_files);

private:
    bool AbortRequested();

    bool m_abortRequested = false;
    QMutex m_abortMutex;
};
