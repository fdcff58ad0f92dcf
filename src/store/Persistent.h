// The interfaces of a record that travels on the wire: it reads itself from an InputStream and writes itself
// to an OutputStream. A record's Read never trusts a length or count it reads without bounding it, and
// reports failure by returning false, never by throwing.
#pragma once

class InputStream;
class OutputStream;

class StreamReadable
{
public:
    virtual ~StreamReadable() = default;
    virtual bool Read(InputStream& io_stream) = 0;
};

class StreamWritable
{
public:
    virtual ~StreamWritable() = default;
    virtual bool Write(OutputStream& io_stream) const = 0;
};

class Persistent : public StreamReadable, public StreamWritable
{
};
