// MP3 analysis: the vote of frame headers on bytes made by hand, block edges and failing files, files that
// lame makes and ffprobe describes, the result's way back into the index, the display text, and that
// shutdown never waits for the rest of a long file.
#include "FileTreeFixture.h"
#include "ShareFixture.h"
#include "TestMain.h"

#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>

#include <cmath>

namespace
{

// The two version bits as they stand in a header, not version numbers: MPEG-1 is 3 and MPEG-2.5 is
// 0. The value 1 is reserved by the standard and is used here to build a header that must not
// count as any version.
enum : int
{
    V1 = 3,
    V2 = 2,
    V25 = 0,
    Reserved = 1
};
// The two layer bits run against the layer's number: III is 1 and II is 2.
enum : int
{
    LayerIII = 1,
    LayerII = 2
};

// Packs the fields into the four header bytes. The sync bits fill the first byte and the top three
// bits of the second, then come version, layer and protection; the third byte holds bitrate and
// sample-rate index, the fourth the channel mode. Nothing is masked, so a value too wide for its
// field would spill into its neighbour. For example version 3, layer 1, protection 1, bitrate 9,
// rate 0, mode 1 gives FF FB 90 40.
QByteArray Header(int i_version, int i_layer, int i_protection, int i_bitrateIndex, int i_sampleRate,
                  int i_mode)
{
    QByteArray l_header(4, '\0');
    l_header[0] = char(0xFF);
    l_header[1] = char(0xE0 | (i_version << 3) | (i_layer << 1) | i_protection);
    l_header[2] = char((i_bitrateIndex << 4) | (i_sampleRate << 2));
    l_header[3] = char(i_mode << 6);
    return l_header;
}

// `i_count` frames: the header and zero bytes that never look like one.
QByteArray Frames(int i_count, const QByteArray& i_header)
{
    // Each frame takes 16 bytes, whereas a real one of 128 kbit/s at 44.1 kHz takes about 417, so
    // the rows built here count on a search that does not jump ahead by the frame length. The
    // zeros also give the last header the following byte it needs to be seen, as the rows of
    // blockEdges show.
    QByteArray l_bytes;
    for (int l_i = 0; l_i < i_count; ++l_i)
        l_bytes += i_header + QByteArray(12, '\0');
    return l_bytes;
}

// A joint-stereo MPEG-1 Layer III header at 44.1 kHz with the given bitrate index.
QByteArray Plain(int i_bitrateIndex)
{
    // Protection bit 1, sample-rate index 0, mode 1. In the MPEG-1 Layer III table index 9 is 128
    // kbit/s, 11 is 192 and 14 is 320; the expected values of the vote rows rest on these.
    return Header(V1, LayerIII, 1, i_bitrateIndex, 0, 1);
}

// Gathers the return value and the five output arguments of a scan, so that a test can compare
// them by name and also look at what a failed scan left behind.
struct Result
{
    bool ok = false;
    int version = 0;
    QString mode;
    // Starts at -1 because 0 is a real answer, the index of 44.1 kHz.
    int frequency = -1;
    bool vbr = false;
    int bitrate = 0;
};

// Uses a new scanner for each file, so no state, such as an earlier Quit, carries over from one
// call to the next. The outputs are handed back on failure too; blockEdges relies on that to see a
// bitrate of -1.
Result Scan(const QString& i_file)
{
    MP3Scanner l_scanner;
    Result l_result;
    l_result.ok = l_scanner.ScanMP3(i_file, l_result.version, l_result.mode, l_result.frequency, l_result.vbr,
                                    l_result.bitrate);
    return l_result;
}

// 16-bit PCM: a steady chord with a little noise, or noise bursts between silences, which a VBR encoder
// spends very different bitrates on.
QByteArray Wave(int i_rate, int i_channels, int i_seconds, bool i_bursts)
{
    const int l_frames = i_rate * i_seconds;
    // Two bytes per sample, channels interleaved: 48000 Hz, 2 channels and 20 s make 3,840,000
    // bytes.
    QByteArray l_data(l_frames * i_channels * 2, '\0');
    quint32 l_seed = 12345;
    for (int l_i = 0; l_i < l_frames; ++l_i)
    {
        const double l_t = double(l_i) / i_rate;
        for (int l_c = 0; l_c < i_channels; ++l_c)
        {
            // Unsigned arithmetic wraps by definition, so the overflow here is harmless. The step
            // is taken in silence too, which keeps the sequence independent of what the sample
            // becomes.
            l_seed = l_seed * 1103515245u + 12345u;
            // Fifteen bits, 0 to 32767, are mapped to the range from -1 to just under 1.
            const double l_noise = double((l_seed >> 16) & 0x7FFF) / 16384.0 - 1.0;
            double l_sample = 0;
            if (i_bursts)
                l_sample = (int(l_t * 2) % 2 == 0) ? 0.6 * l_noise : 0.0;
            else
                l_sample = 0.3 * std::sin(2 * M_PI * 440 * l_t) +
                           0.2 * std::sin(2 * M_PI * (660 + 50 * l_c) * l_t) + 0.05 * l_noise;
            // The loudest sample stays in range: the chord peaks at 0.3 + 0.2 + 0.05 = 0.55 and a
            // burst at 0.6, which is 19200 after scaling, well below 32767. Louder parts would
            // need this checked again, as the cast does not clamp.
            const qint16 l_value = qint16(l_sample * 32000);
            qToLittleEndian(l_value, l_data.data() + (l_i * i_channels + l_c) * 2);
        }
    }
    QByteArray l_wave("RIFF");
    // WAV numbers are little-endian whatever the host is, hence the conversion before the bytes
    // are appended.
    const auto l_u32 = [&](quint32 i_value)
    {
        char l_bytes[4];
        qToLittleEndian(i_value, l_bytes);
        l_wave.append(l_bytes, 4);
    };
    const auto l_u16 = [&](quint16 i_value)
    {
        char l_bytes[2];
        qToLittleEndian(i_value, l_bytes);
        l_wave.append(l_bytes, 2);
    };
    // The RIFF size leaves out its own first 8 bytes. What remains before the samples is 4 for the
    // WAVE mark, 24 for the format chunk and 8 for the data chunk's head, together 36.
    l_u32(36 + l_data.size());
    l_wave += "WAVEfmt ";
    // Length of the format chunk's body: the six fields below take 2 + 2 + 4 + 4 + 2 + 2 = 16
    // bytes, and their order is fixed by the format. The first one, 1, means uncompressed PCM.
    l_u32(16);
    l_u16(1);
    l_u16(quint16(i_channels));
    l_u32(quint32(i_rate));
    // Bytes per second, followed by bytes per sample frame: 44100 Hz in stereo gives 176400 and 4.
    l_u32(quint32(i_rate * i_channels * 2));
    l_u16(quint16(i_channels * 2));
    l_u16(16);
    l_wave += "data";
    l_u32(quint32(l_data.size()));
    return l_wave + l_data;
}

// Runs a program to its end and returns true only for a normal exit with code 0; a program that
// cannot be started, crashes or takes over two minutes gives false. The output argument is written
// on success alone, so a caller's value survives a failure.
bool Run(const QString& i_program, const QStringList& i_arguments, QByteArray* op_output = nullptr)
{
    QProcess l_process;
    l_process.start(i_program, i_arguments);
    if (!l_process.waitForFinished(120000) || l_process.exitStatus() != QProcess::NormalExit ||
        l_process.exitCode() != 0)
        return false;
    if (op_output)
        *op_output = l_process.readAllStandardOutput();
    return true;
}

// ffprobe's view of the first audio stream: sample_rate, channels, bit_rate.
QMap<QString, QString> Probe(const QString& i_file)
{
    // When ffprobe fails the map stays empty, which the caller notices by the absent sample_rate.
    QByteArray l_output;
    QMap<QString, QString> l_fields;
    if (!Run(QStringLiteral("ffprobe"),
             {"-v", "error", "-select_streams", "a:0", "-show_entries",
              "stream=sample_rate,channels,bit_rate", "-of", "default=noprint_wrappers=1", i_file},
             &l_output))
        return l_fields;
    for (const QByteArray& l_line : l_output.split('\n'))
    {
        const int l_equals = l_line.indexOf('=');
        // The output ends in a newline, so split yields an empty last piece; having no equals sign
        // it gives -1 and is skipped. A line such as "channels=2" becomes the key "channels" with
        // the value "2".
        if (l_equals > 0)
            l_fields.insert(QString::fromUtf8(l_line.left(l_equals)),
                            QString::fromUtf8(l_line.mid(l_equals + 1)).trimmed());
    }
    return l_fields;
}

// Looks through this process's descriptors, which its threads share, so a file held open by the
// scanner thread is seen from the test's thread. It needs Linux's /proc, and the kernel lists
// resolved paths there: a path that leads through a symbolic link would not match.
bool FileIsOpen(const QString& i_path)
{
    QDirIterator l_fds(QStringLiteral("/proc/self/fd"), QDir::System | QDir::Files);
    while (l_fds.hasNext())
        if (QFileInfo(l_fds.next()).symLinkTarget() == i_path)
            return true;
    return false;
}

} // namespace

class TestMP3Scanner : public QObject
{
    Q_OBJECT

    FileTreeFixture m_tree;
    // Set once in initTestCase. Without both programs just the comparison with ffprobe is skipped,
    // and the other tests still run.
    bool m_haveTools = false;

private slots:
    void initTestCase()
    {
        // Has to come before the tests that ask the index for types such as "bitrate" or
        // "user_share_file".
        DeclareSharingSchemaOnce();
        QVERIFY(m_tree.IsValid());
        m_haveTools = !QStandardPaths::findExecutable(QStringLiteral("lame")).isEmpty() &&
                      !QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty();
    }

    // Each row gives the bytes and the five expected answers; for rows that must fail the answers
    // are placeholders that vote() does not compare. Version, protection, sample rate and channel
    // mode are each put to a vote, and the bitrate is then taken from the frames that agree with
    // the winners.
    void vote_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("frequency");
        QTest::addColumn<bool>("vbr");
        QTest::addColumn<int>("bitrate");

        // 990 of 1000 is exactly 99 percent, which still counts as constant; the next row has one
        // frame fewer and tips over.
        QTest::newRow("990 of 1000 at 128: constant") << Frames(990, Plain(9)) + Frames(10, Plain(11)) << true
                                                      << 1 << "joint stereo" << 0 << false << 128;
        // (989 * 128 + 11 * 320) / 1000 = 130.112, reported as 130.
        QTest::newRow("989 of 1000 at 128: variable, mean rounded down")
            << Frames(989, Plain(9)) + Frames(11, Plain(14)) << true << 1 << "joint stereo" << 0 << true
            << 130;
        QTest::newRow("MPEG-2.5 only")
            << Frames(10, Header(V25, LayerIII, 1, 9, 0, 1)) << false << 0 << "" << 0 << false << 0;
        // A tie of five against five is enough for MPEG-2.5 to make the whole file fail, although
        // the other half would be readable alone.
        QTest::newRow("MPEG-2.5 as many as the leader")
            << Frames(5, Plain(9)) + Frames(5, Header(V25, LayerIII, 1, 9, 0, 1)) << false << 0 << "" << 0
            << false << 0;
        // The same index 9 means 128 in the MPEG-1 table and 80 in the MPEG-2 one, so the bitrate
        // shows which table was used.
        QTest::newRow("MPEG-1 and MPEG-2 tie: MPEG-2 table")
            << Frames(5, Plain(9)) + Frames(5, Header(V2, LayerIII, 1, 9, 0, 1)) << true << 2
            << "joint stereo" << 0 << false << 80;
        // The five frames at index 0 lose the tie and are left out of the bitrate. Were they
        // counted, the file would be half 128 and half 192 and come out as variable.
        QTest::newRow("sample-rate tie: higher index")
            << Frames(5, Plain(9)) + Frames(5, Header(V1, LayerIII, 1, 11, 1, 1)) << true << 1
            << "joint stereo" << 1 << false << 192;
        // Mode 3 beats mode 0 at five votes each, and again the losers' 128 does not mix into the
        // 192.
        QTest::newRow("channel-mode tie: higher mode")
            << Frames(5, Header(V1, LayerIII, 1, 9, 0, 0)) + Frames(5, Header(V1, LayerIII, 1, 11, 0, 3))
            << true << 1 << "mono" << 0 << false << 192;
        QTest::newRow("stereo and dual mono")
            << Frames(3, Header(V1, LayerIII, 1, 9, 0, 0)) << true << 1 << "stereo" << 0 << false << 128;
        QTest::newRow("dual mono") << Frames(3, Header(V1, LayerIII, 1, 9, 0, 2)) << true << 1 << "dual mono"
                                   << 0 << false << 128;
        // MPEG-2 wins by six to five through its Layer II headers, but no Layer III frame of that
        // version exists to take a bitrate from, so the result is a failure and not the answer of
        // the minority.
        QTest::newRow("Layer II headers still vote the version")
            << Frames(6, Header(V2, LayerII, 1, 9, 0, 1)) + Frames(5, Plain(9)) << false << 0 << "" << 0
            << false << 0;
        // The six reserved headers are more numerous than the five good ones, yet change nothing;
        // compare the Layer II row above, where such a majority sinks the file.
        QTest::newRow("reserved version votes nothing")
            << Frames(6, Header(Reserved, LayerIII, 1, 9, 0, 1)) + Frames(5, Plain(9)) << true << 1
            << "joint stereo" << 0 << false << 128;
        // Protection 0 wins six to five. The frames that carry it have the reserved sample-rate
        // index 3 and cannot be counted, and the five good ones have the losing protection bit, so
        // nothing is left.
        QTest::newRow("reserved sample rate still votes protection")
            << Frames(6, Header(V1, LayerIII, 0, 9, 3, 1)) + Frames(5, Plain(9)) << false << 0 << "" << 0
            << false << 0;
        // Bitrate index 0 names no bitrate, but sample rate 2 and mode 2 still win by six to five,
        // which shuts out the five frames that do have one.
        QTest::newRow("free format still votes sample rate and mode")
            << Frames(6, Header(V1, LayerIII, 1, 0, 2, 2)) + Frames(5, Header(V1, LayerIII, 1, 9, 0, 0))
            << false << 0 << "" << 0 << false << 0;
        // These three agree with the other two in everything but the bitrate, so they shut nobody
        // out; index 15 is passed over and the two frames at 128 decide alone.
        QTest::newRow("forbidden bitrate is not counted")
            << Frames(3, Header(V1, LayerIII, 1, 15, 0, 1)) + Frames(2, Plain(9)) << true << 1
            << "joint stereo" << 0 << false << 128;
        // Six frames at 128 against five at 192: with all eleven counted the file would be
        // variable. The five fall out because their protection bit lost.
        QTest::newRow("protection majority picks the frames counted")
            << Frames(6, Header(V1, LayerIII, 0, 9, 0, 1)) + Frames(5, Plain(11)) << true << 1
            << "joint stereo" << 0 << false << 128;
        QTest::newRow("no header") << QByteArray("no frames in here at all") << false << 0 << "" << 0 << false
                                   << 0;
    }
    // Feeds the votes directly first, then sends the same bytes through a file, so that a failure
    // shows whether the vote or the reading is at fault.
    void vote()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, ok);
        MP3Scanner::Votes l_votes;
        l_votes.Feed(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
        Result l_result;
        QCOMPARE(l_votes.Decide(l_result.version, l_result.mode, l_result.frequency, l_result.vbr,
                                l_result.bitrate),
                 ok);
        // A failed row stops here: its expected values are placeholders and no file is written for
        // it.
        if (!ok)
            return;
        QTEST(l_result.version, "version");
        QTEST(l_result.mode, "mode");
        QTEST(l_result.frequency, "frequency");
        QTEST(l_result.vbr, "vbr");
        QTEST(l_result.bitrate, "bitrate");
        // The same bytes from a file give the same answer.
        QVERIFY(m_tree.AddFile(QStringLiteral("vote.mp3"), bytes));
        const Result l_fromFile = Scan(m_tree.Path(QStringLiteral("vote.mp3")));
        QVERIFY(l_fromFile.ok);
        QCOMPARE(l_fromFile.bitrate, l_result.bitrate);
        QCOMPARE(l_fromFile.vbr, l_result.vbr);
    }

    void onlyTheBytesReadAreSearched()
    {
        // A short read leaves the rest of the buffer as the block before left it: those bytes must not vote.
        const QByteArray l_read = Frames(10, Plain(9));
        const QByteArray l_buffer = l_read + Frames(10, Plain(11));
        MP3Scanner::Votes l_votes;
        // 320 bytes lie in the buffer but a length of 160 is passed. If the rest voted too, ten
        // frames at 128 and ten at 192 would come out as variable.
        l_votes.Feed(reinterpret_cast<const unsigned char*>(l_buffer.constData()), l_read.size());
        Result l_result;
        QVERIFY(l_votes.Decide(l_result.version, l_result.mode, l_result.frequency, l_result.vbr,
                               l_result.bitrate));
        QVERIFY(!l_result.vbr);
        QCOMPARE(l_result.bitrate, 128);
    }

    // Pins down which headers the reading by blocks can see. A header counts when it lies whole
    // within one block with at least one more byte read after it; blocks are not joined. Changing
    // the block loop or its bounds shows up here first.
    void blockEdges_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("ok");
        const int l_block = MP3Scanner::c_blockSize;
        // Puts one header into a file of zeros. Four bytes replace four, so the size stays as
        // asked and the offsets in the rows hold.
        const auto l_at = [](int i_offset, int i_size)
        {
            QByteArray l_bytes(i_size, '\0');
            l_bytes.replace(i_offset, 4, Plain(9));
            return l_bytes;
        };
        QTest::newRow("four bytes") << Plain(9) << false;
        QTest::newRow("four bytes and one more") << Plain(9) + QByteArray(1, '\0') << true;
        QTest::newRow("empty") << QByteArray() << false;
        // At block size - 5 the header covers up to the last byte but one, leaving the single byte
        // that must follow it. One position later, in the next row, that byte belongs to another
        // block and the header is missed.
        QTest::newRow("header ending the block's last byte but one")
            << l_at(l_block - 5, l_block + 100) << true;
        QTest::newRow("header in the block's last four bytes") << l_at(l_block - 4, l_block + 100) << false;
        QTest::newRow("header across two blocks") << l_at(l_block - 2, l_block + 100) << false;
        QTest::newRow("header at the start of the second block") << l_at(l_block, l_block + 100) << true;
    }
    void blockEdges()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, ok);
        QVERIFY(m_tree.AddFile(QStringLiteral("edge.mp3"), bytes));
        const Result l_result = Scan(m_tree.Path(QStringLiteral("edge.mp3")));
        QCOMPARE(l_result.ok, ok);
        // A file that was read but gave no frame has its bitrate set to -1, which differs from the
        // 0 that Result starts with. For the empty file the value is left unchecked.
        if (ok)
            QCOMPARE(l_result.bitrate, 128);
        else if (!bytes.isEmpty())
            QCOMPARE(l_result.bitrate, -1);
    }

    void nothingIsOpenedAfterQuitOrForAFifo()
    {
        QVERIFY(m_tree.AddFile(QStringLiteral("quit.mp3"), Frames(10, Plain(9))));
        MP3Scanner l_scanner;
        int l_version = 0, l_frequency = 0, l_bitrate = 77;
        bool l_vbr = false;
        QString l_mode;
        // A FIFO would block the open until a writer came: it is never opened.
        QVERIFY(m_tree.AddFifo(QStringLiteral("pipe.mp3")));
        QVERIFY(!l_scanner.ScanMP3(m_tree.Path(QStringLiteral("pipe.mp3")), l_version, l_mode, l_frequency,
                                   l_vbr, l_bitrate));
        QVERIFY(!l_scanner.ScanMP3(m_tree.Path(QStringLiteral("missing.mp3")), l_version, l_mode, l_frequency,
                                   l_vbr, l_bitrate));
        // This success proves the file is good, so that the refusal of the same file below can
        // come from Quit alone.
        QVERIFY(l_scanner.ScanMP3(m_tree.Path(QStringLiteral("quit.mp3")), l_version, l_mode, l_frequency,
                                  l_vbr, l_bitrate));
        l_scanner.Quit();
        // The successful scan has overwritten the mark. It is set again to show that a scan after
        // Quit returns without touching its outputs.
        l_bitrate = 77;
        QVERIFY(!l_scanner.ScanMP3(m_tree.Path(QStringLiteral("quit.mp3")), l_version, l_mode, l_frequency,
                                   l_vbr, l_bitrate));
        QCOMPARE(l_bitrate, 77);
    }

    void resultsReturnToTheIndex()
    {
        // The index is shared by the whole process, so whatever earlier tests left in it must go
        // before files and requests are counted.
        d.RemoveAllItems();
        FileTreeFixture l_tree;
        QVERIFY(l_tree.AddFile(QStringLiteral("m/a.mp3"), Frames(200, Header(V1, LayerIII, 1, 11, 1, 0))));
        QVERIFY(l_tree.AddFile(QStringLiteral("m/junk.MP3"), QByteArray("not audio")));
        QVERIFY(l_tree.AddFile(QStringLiteral("m/b.Mp3"), Frames(200, Plain(9))));
        QVERIFY(l_tree.AddFile(QStringLiteral("m/.mp3"), Frames(200, Plain(9))));
        LogRecorder l_log;
        SharedFoldersManager l_manager;
        // The spy has to exist before the folder is added: the requests are counted right after
        // that call, without the event loop having run.
        QSignalSpy l_requests(&l_manager, &SharedFoldersManager::MP3ScanRequired);
        l_manager.AddSharedFolder(l_tree.Path(QStringLiteral("m")));
        // Neither the odd case nor a bare ".mp3" is analysed (the latter is hidden anyway).
        QCOMPARE(l_requests.count(), 2);
        const QString l_path = l_tree.Path(QStringLiteral("m/a.mp3"));
        const ItemPtr l_file = l_manager.GetSharedFileItem(l_path);
        // The analysis runs on another thread and its result needs the event loop to come back, so
        // this waits; the attributes are read once the mark is there.
        QTRY_VERIFY(l_file.IsConnected("is_scanned"));
        QCOMPARE(l_file["mpeg_version"].AsStdString(), std::string("1"));
        QCOMPARE(l_file["channel_mode"].AsStdString(), std::string("stereo"));
        // The index stores the sample-rate index, not hertz: 1 stands for 48 kHz here. The values
        // below likewise follow from the header made above, where bitrate index 11 is 192.
        QCOMPARE(l_file["audio_frequency"].AsStdString(), std::string("1"));
        QCOMPARE(l_file["bitrate_mode"].AsStdString(), std::string("cbr"));
        QCOMPARE(l_file["bitrate"].AsStdString(), std::string("192"));
        QCOMPARE(l_log.Count(QStringLiteral("MP3 Scanning: Scanned ") + l_path), 1);
        // A failed analysis leaves the file as it was, to be asked for again.
        const ItemPtr l_junk = l_manager.GetSharedFileItem(l_tree.Path(QStringLiteral("m/junk.MP3")));
        QVERIFY(!l_junk.IsConnected("is_scanned"));
        l_manager.RescanShares();
        // One more than before: the rescan leaves out a.mp3, which now has its result, and asks
        // for the junk file again.
        QCOMPARE(l_requests.count(), 3);
        QCOMPARE(l_requests.last().at(0).toString(), l_tree.Path(QStringLiteral("m/junk.MP3")));

        // A result for a file that left the index is logged and dropped.
        l_manager.OnMP3Scanned(l_tree.Path(QStringLiteral("m/gone.mp3")), 1, QStringLiteral("mono"), 0, false,
                               64);
        QCOMPARE(l_log.Count(QStringLiteral("Scanned ") + l_tree.Path(QStringLiteral("m/gone.mp3"))), 1);
        // The 64 occurs nowhere else in this test, so its absence shows that the dropped result
        // did not even create a bitrate value.
        QVERIFY(d.GetType("bitrate")->HasItem(Value(64)).IsNull());
    }

    // The scan only notes what wants an analysis; the scanner thread gets those files once no scan runs, a
    // small batch at a time, each file once, in the order found, and never one that left the index.
    void analysesWaitForTheScanAndGoInBatches()
    {
        d.RemoveAllItems();
        FileTreeFixture l_tree;
        for (int l_i = 0; l_i < 40; ++l_i)
            QVERIFY(l_tree.AddFile(QStringLiteral("keep/%1.mp3").arg(l_i), Frames(20, Plain(9))));
        for (int l_i = 0; l_i < 10; ++l_i)
            QVERIFY(l_tree.AddFile(QStringLiteral("keep/sub/%1.mp3").arg(l_i), Frames(20, Plain(9))));
        for (int l_i = 0; l_i < 40; ++l_i)
            QVERIFY(l_tree.AddFile(QStringLiteral("drop/%1.mp3").arg(l_i), Frames(20, Plain(9))));
        SharedFoldersManager l_manager;
        QStringList l_sent;
        int l_batches = 0;
        int l_largest = 0;
        int l_sentDuringScan = 0;
        // Connected without a receiver object, so the lambda runs directly within the emit. That
        // lets it see whether a scan is running at the very moment a batch leaves.
        connect(&l_manager, &SharedFoldersManager::MP3BatchRequired,
                [&](const QStringList& i_files)
                {
                    l_sent << i_files;
                    ++l_batches;
                    l_largest = std::max(l_largest, int(i_files.size()));
                    l_sentDuringScan += l_manager.IsScanning() ? 1 : 0;
                });
        QSignalSpy l_requests(&l_manager, &SharedFoldersManager::MP3ScanRequired);
        // The inner folder is shared on its own too, so the scans find its files twice. Without the event
        // loop only the first batch leaves: the next waits for its end.
        l_manager.AddSharedFolder(l_tree.Path(QStringLiteral("keep")));
        l_manager.AddSharedFolder(l_tree.Path(QStringLiteral("keep/sub")));
        l_manager.AddSharedFolder(l_tree.Path(QStringLiteral("drop")));
        // 50 files under keep, its 10 in sub a second time, and 40 under drop make 100 requests
        // for 90 files.
        QCOMPARE(l_requests.count(), 100);
        QCOMPARE(l_batches, 1);
        QCOMPARE(l_sentDuringScan, 0);
        // The order to expect is taken from the requests themselves, keeping the first mention of
        // each file and leaving out drop, as the order in which a folder is listed is not fixed.
        QStringList l_expected;
        for (const QList<QVariant>& l_request : l_requests)
        {
            const QString l_path = l_request.at(0).toString();
            if (!l_expected.contains(l_path) && !l_path.contains(QStringLiteral("/drop/")))
                l_expected << l_path;
        }
        QCOMPARE(l_expected.size(), 50);
        // Unsharing a folder takes its files out of the index and out of the queue.
        d.GetType("shared_folder")->HasItem(Value(l_tree.Path(QStringLiteral("drop")))).Remove();
        QVERIFY(l_manager.GetSharedFileItem(l_tree.Path(QStringLiteral("drop/0.mp3"))).IsNull());
        // Files are analysed in the order sent, so once the last has its mark the batches before
        // it are through.
        QTRY_VERIFY(l_manager.GetSharedFileItem(l_expected.last()).IsConnected("is_scanned"));
        QCOMPARE(l_sent, l_expected);
        // 50 files in batches of at most 16 go as 16, 16, 16 and 2, hence the four batches below.
        QCOMPARE(l_largest, 16);
        QCOMPARE(l_batches, 4);
        for (const QString& l_path : l_expected)
            QVERIFY2(l_manager.GetSharedFileItem(l_path).IsConnected("is_scanned"), qPrintable(l_path));

        // A rescan asks again only for what has no analysis yet, and the thread gets nothing during it.
        const QString l_new = l_tree.Path(QStringLiteral("keep/new.mp3"));
        QVERIFY(l_tree.AddFile(QStringLiteral("keep/new.mp3"), Frames(20, Plain(9))));
        // Cleared so that the counts below speak of the rescan alone. The count of batches sent
        // during a scan is kept on purpose and covers the whole test.
        l_sent.clear();
        l_requests.clear();
        l_manager.SetScanSliceMilliseconds(0);
        l_manager.StartRescan();
        QTRY_VERIFY(!l_manager.IsScanning());
        // Of the 51 files now under keep 50 have their result, and only the new one is asked for.
        QCOMPARE(l_requests.count(), 1);
        QTRY_VERIFY(l_manager.GetSharedFileItem(l_new).IsConnected("is_scanned"));
        QCOMPARE(l_sent, QStringList{l_new});
        QCOMPARE(l_sentDuringScan, 0);
    }

    // A bitrate or length of -1 and an empty mode mean that the item lacks that attribute.
    void displayText_data()
    {
        QTest::addColumn<int>("bitrate");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("text");
        QTest::newRow("constant") << 192 << "cbr" << -1 << "192 CBR";
        // 182 s is 3 * 60 + 2; the 3725 s below are 3600 + 2 * 60 + 5. The hours appear only when
        // there are some.
        QTest::newRow("constant with length") << 192 << "cbr" << 182 << "192 CBR, 3m2s";
        QTest::newRow("variable") << 171 << "vbr" << 3725 << "171 VBR, 1h2m5s";
        // The comma belongs to the length and stays even with nothing before it.
        QTest::newRow("length only") << -1 << "" << 65 << ", 1m5s";
        QTest::newRow("bitrate only") << 320 << "" << -1 << "320";
        QTest::newRow("nothing") << -1 << "" << -1 << "";
    }
    void displayText()
    {
        QFETCH(int, bitrate);
        QFETCH(QString, mode);
        QFETCH(int, length);
        SharedFoldersManager l_manager;
        const ItemPtr l_file = d.GetType("user_share_file")->NewItem();
        // Missing attributes are left unlinked instead of being linked with a dummy value, since
        // the text depends on which links exist.
        if (bitrate >= 0)
            l_file += d.GetType("bitrate")->GetItem(Value(bitrate));
        if (!mode.isEmpty())
            l_file += d.GetType("bitrate_mode")->GetItem(Value(mode));
        if (length >= 0)
            l_file += d.GetType("length_seconds")->GetItem(Value(length));
        QTEST(l_manager.GetFileItemDisplayString(l_file), "text");
    }

    void encodedFilesAgreeWithFfprobe_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<bool>("bursts");
        QTest::addColumn<QStringList>("lameArguments");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("vbr");
        QTest::newRow("128 kbit/s, 44.1 kHz, joint stereo")
            << 44100 << false << QStringList{"-b", "128", "-m", "j"} << "joint stereo" << false;
        QTest::newRow("-V 2") << 44100 << true << QStringList{"-V", "2", "-m", "j"} << "joint stereo" << true;
        // The input has two channels; lame mixes them down. 22.05 kHz makes this the row that
        // covers the MPEG-2 tables.
        QTest::newRow("mono resampled to 22.05 kHz")
            << 44100 << false << QStringList{"-m", "m", "--resample", "22.05", "-b", "64"} << "mono" << false;
        QTest::newRow("48 kHz stereo")
            << 48000 << false << QStringList{"-b", "192", "-m", "s"} << "stereo" << false;
    }
    void encodedFilesAgreeWithFfprobe()
    {
        if (!m_haveTools)
            QSKIP("lame and ffprobe are not installed (scripts/install-deps.sh installs them)");
        QFETCH(int, rate);
        QFETCH(bool, bursts);
        QFETCH(QStringList, lameArguments);
        QVERIFY(m_tree.AddFile(QStringLiteral("in.wav"), Wave(rate, 2, 20, bursts)));
        const QString l_mp3 = m_tree.Path(QStringLiteral("out.mp3"));
        QVERIFY(Run(QStringLiteral("lame"), QStringList{"--quiet"} + lameArguments +
                                                QStringList{m_tree.Path(QStringLiteral("in.wav")), l_mp3}));
        const QMap<QString, QString> l_probe = Probe(l_mp3);
        QVERIFY2(l_probe.contains(QStringLiteral("sample_rate")), "ffprobe describes the file");
        const int l_sampleRate = l_probe.value(QStringLiteral("sample_rate")).toInt();
        const int l_channels = l_probe.value(QStringLiteral("channels")).toInt();
        // ffprobe reports bits per second, the scanner kbit/s.
        const double l_probedKbps = l_probe.value(QStringLiteral("bit_rate")).toDouble() / 1000.0;
        QVERIFY(l_probedKbps > 0);

        const Result l_result = Scan(l_mp3);
        QVERIFY(l_result.ok);
        // MPEG-1 and MPEG-2 number their rates alike, so 44100 and 22050 share index 0 and the
        // version tells them apart. A rate not listed gives -1 and fails the comparison.
        const QMap<int, int> l_indexOf = {{44100, 0}, {48000, 1}, {32000, 2},
                                          {22050, 0}, {24000, 1}, {16000, 2}};
        QCOMPARE(l_result.version, l_sampleRate >= 32000 ? 1 : 2);
        QCOMPARE(l_result.frequency, l_indexOf.value(l_sampleRate, -1));
        QCOMPARE(l_result.mode == QLatin1String("mono"), l_channels == 1);
        QTEST(l_result.mode, "mode");
        QTEST(l_result.vbr, "vbr");
        // A variable rate is a mean, and the two programs need not form it in the same way, so 5
        // percent is allowed: at 200 kbit/s that is 10 either way. A constant rate must match
        // exactly.
        if (l_result.vbr)
            QVERIFY2(std::abs(l_result.bitrate - l_probedKbps) <= 0.05 * l_probedKbps,
                     qPrintable(QStringLiteral("%1 against %2").arg(l_result.bitrate).arg(l_probedKbps)));
        else
            QCOMPARE(l_result.bitrate, qRound(l_probedKbps));

        // Tags around the audio and a cut in the middle of a frame change nothing.
        QFile l_file(l_mp3);
        QVERIFY(l_file.open(QIODevice::ReadOnly));
        const QByteArray l_audio = l_file.readAll();
        // Noise instead of zeros, because it holds header-like patterns by chance: eleven set bits
        // in a row begin at about one byte in 2048, so some five times in 10000 bytes. The real
        // frames must outvote them.
        QByteArray l_junk(10000, '\0');
        quint32 l_seed = 99;
        for (char& l_byte : l_junk)
        {
            l_seed = l_seed * 1664525u + 1013904223u;
            l_byte = char(l_seed >> 24);
        }
        // The length is given because the text contains zero bytes, at which a plain C string
        // would end.
        QByteArray l_id3("ID3\x03\x00\x00", 6);
        // ID3v2 stores its size with seven bits per byte. 10000 becomes 0, 0, 78, 16, as 78 * 128
        // + 16 = 10000. The first byte is fixed at 0, which holds for tags below 2 MiB.
        l_id3 += char(0) + QByteArray(1, char((l_junk.size() >> 14) & 0x7F)) +
                 QByteArray(1, char((l_junk.size() >> 7) & 0x7F)) + QByteArray(1, char(l_junk.size() & 0x7F));
        // An ID3v1 tag is 128 bytes at the file's end: the mark of 3 and 125 more.
        QByteArray l_id3v1 = QByteArray("TAG") + QByteArray(125, 'x');
        QVERIFY(m_tree.AddFile(QStringLiteral("tagged.mp3"), l_id3 + l_junk + l_audio + l_id3v1));
        QVERIFY(m_tree.AddFile(QStringLiteral("cut.mp3"), l_audio.left(l_audio.size() * 6 / 10 + 7)));
        for (const char* lp_variant : {"tagged.mp3", "cut.mp3"})
        {
            const Result l_variant = Scan(m_tree.Path(QLatin1String(lp_variant)));
            QVERIFY2(l_variant.ok, lp_variant);
            QCOMPARE(l_variant.version, l_result.version);
            QCOMPARE(l_variant.mode, l_result.mode);
            QCOMPARE(l_variant.frequency, l_result.frequency);
            QCOMPARE(l_variant.vbr, l_result.vbr);
            // Cutting a variable file drops part of its frames and so may move the mean; its
            // bitrate is therefore not compared.
            if (!l_result.vbr)
                QCOMPARE(l_variant.bitrate, l_result.bitrate);
        }
    }

    void shutdownStopsALongAnalysis()
    {
        d.RemoveAllItems();
        FileTreeFixture l_tree;
        // Reading all of it would take far longer than any test may run.
        QVERIFY(l_tree.AddSparseFile(QStringLiteral("huge/huge.mp3"), Q_INT64_C(2) << 40));
        const QString l_path = l_tree.Path(QStringLiteral("huge/huge.mp3"));
        // On the heap so that its destruction can happen in the middle of the test, between the
        // two checks of the open file.
        auto* lp_manager = new SharedFoldersManager();
        lp_manager->AddSharedFolder(l_tree.Path(QStringLiteral("huge")));
        // Waits until the scanner thread has really opened the file; deleting earlier would test a
        // shutdown with no analysis under way.
        QTRY_VERIFY_WITH_TIMEOUT(FileIsOpen(l_path), 20000);
        delete lp_manager;
        // Checked at once, without waiting: when the destructor returns, the file must already be
        // closed.
        QVERIFY(!FileIsOpen(l_path));
    }
};

QUORVANE_TEST_MAIN(TestMP3Scanner)
#include "tst_mp3_scanner.moc"
