// A thrown value without toSource: the start-up script's report throws too.
throw null;
