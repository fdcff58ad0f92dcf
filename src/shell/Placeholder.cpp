// placeholder until the shell framework lands
