// placeholder until the server session lands
