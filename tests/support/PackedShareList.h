// A share list as another client packs it, made as it is packed: `i_folders` folders named F0, F1, ...,
// each holding the same block of records, then a table of `i_tableEntries` names of `i_tableNameBytes`
// bytes. The unpacked body (up to hundreds of megabytes) never exists on this side, so lists at and past
// the size bound cost a test or a bench only their packed bytes.
#pragma once

#include "MessageBuilder.h"
#include "PeerWire.h"

#include <QByteArray>
#include <QList>

#include <zlib.h>

class PackedShareList
{
public:
    PackedShareList(int i_folders, const QList<PeerWire::Record>& i_records, int i_tableEntries = 0,
                    int i_tableNameBytes = 0)
    {
        z_stream l_stream{};
        deflateInit(&l_stream, 6);
        Feed(l_stream, MessageBuilder().U32(quint32(i_folders)).Body(), false);
        MessageBuilder l_block;
        for (const PeerWire::Record& l_record : i_records)
            l_block.Bytes(PeerWire::FileRecord(l_record));
        const QByteArray l_records = l_block.Body();
        for (int l_index = 0; l_index < i_folders; ++l_index)
            Feed(l_stream,
                 MessageBuilder().Str("F" + QByteArray::number(l_index)).U32(quint32(i_records.size())).Body() +
                     l_records,
                 false);
        Feed(l_stream, MessageBuilder().U32(quint32(i_tableEntries)).Body(), i_tableEntries == 0);
        for (int l_index = 0; l_index < i_tableEntries; ++l_index)
            Feed(l_stream, MessageBuilder().I32(l_index).Str(QByteArray(i_tableNameBytes, 't')).Body(),
                 l_index + 1 == i_tableEntries);
        deflateEnd(&l_stream);
    }
    // The bytes after the message code.
    QByteArray message;

private:
    void Feed(z_stream& io_stream, const QByteArray& i_bytes, bool i_last)
    {
        io_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(i_bytes.constData()));
        io_stream.avail_in = uInt(i_bytes.size());
        char l_out[65536];
        int l_result = Z_OK;
        do
        {
            io_stream.next_out = reinterpret_cast<Bytef*>(l_out);
            io_stream.avail_out = sizeof l_out;
            l_result = deflate(&io_stream, i_last ? Z_FINISH : Z_NO_FLUSH);
            message.append(l_out, int(sizeof l_out - io_stream.avail_out));
        } while (io_stream.avail_out == 0 || (i_last && l_result != Z_STREAM_END));
    }
};
