// The types that describe a shared file to other users: its size and what the audio analysis found. Sharing
// writes them; the peer network's declaration calls these at their places among its own types (search
// results carry the same attributes), so the types are laid out in the order they always were. Each does
// nothing when its types exist already.
#pragma once

void DeclareFileSizeType();
void DeclareAudioTypes();
