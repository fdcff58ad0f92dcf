// Stand-in for the peer network's declaration of the store types that the server session writes (users'
// addresses, brokered connection requests, searches and related searches) and of files' audio attributes,
// with the shapes that the peer messenger will give them. Only for where no peer messenger exists yet: the
// tests of the session, and a program built before the peer network. Never call it beside the real peer
// messenger (types are declared once).
#pragma once

// Declares only the types that are not declared yet.
void DeclarePeerNetworkTypesStandIn();
